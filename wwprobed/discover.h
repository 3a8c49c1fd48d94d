// Finding a modem's serial ports and network devices in sysfs.
#pragma once
#include <stddef.h>

#include "string_set.h"

struct json_object;

struct modem_candidate {
  string_set net_devices;      // interface names
  string_set ports;            // /dev paths, discovery order
  string_set preferred_ports;  // PCIe AT ports, preferred as the AT port
  string_set valid_ports;      // ports that answered the probe
  char at_port[128];
  char sysfs_path[256];        // device directory with a trailing "/"
  char vendor_id[16];
  char product_id[16];
  char voice_pcm_port[160];
  char voice_pcm_interface[32];
  bool option_driver;
};

void candidate_init(modem_candidate* c);
void candidate_free(modem_candidate* c);

bool is_serial_driver(const char* driver);
bool is_net_driver(const char* driver);
// The part of an interface directory name after its last colon.
const char* interface_name(const char* dir_name);
// Short id of a PCI address, as it appears in the names of its mhi entries
// (0000:01:00.0 gives 00.01.00).
void pci_short_id(const char* address, char* out, size_t cap);

// sysroot is the sysfs mount point ("/sys" in production); port_rule is the
// loaded port rule document (may be null).
void collect_usb_device(const char* sysroot, const char* device, json_object* port_rule,
                        modem_candidate* c);
// associated_usb is the slot configuration's associated_usb ("" for none).
void collect_pcie_device(const char* sysroot, const char* address, const char* associated_usb,
                         json_object* port_rule, modem_candidate* c);
