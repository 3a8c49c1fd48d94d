// Pure parts of the rescans, over a sysfs root.
#pragma once
#include "string_set.h"

// USB device names (deepest device on the hub chain) of the usb*, eth* and
// wwan* interfaces under <sysroot>/class/net, in order, without repeats.
void scan_usb_devices(const char* sysroot, string_set* out);
// PCI addresses of the rmnet* and wwan* interfaces.
void scan_pcie_devices(const char* sysroot, string_set* out);
// The last component of a real path that contains '-' and no ':' (USB), or
// both ':' and '.' (PCI); false when there is none.
bool usb_device_of_path(const char* real_path, char* out, unsigned long cap);
bool pci_address_of_path(const char* real_path, char* out, unsigned long cap);
