// The port rule data file as any bytes, applied to one USB modem in a small
// sysfs tree made at start: whatever the rule says, the ports found are the
// modem's own ttys, its network devices its own, and the voice port one of
// its ttys. The PCI short id of any address fits its buffer.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <json-c/json.h>

#include "discover.h"
#include "log.h"
#include "paths.h"

namespace {

std::string g_root;

void put(const std::string& path, const char* text) {
  if (FILE* f = fopen(path.c_str(), "w")) {
    fputs(text, f);
    fclose(f);
  }
}

int removeEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }
void removeTree() { nftw(g_root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// <root>/bus/usb/devices/1-1 (3a1f:0801) with a serial interface 1.0 holding
// ttyUSB0, a serial interface 1.2 holding ttyUSB1 and a network interface 1.4
// holding wwan0; the option driver's new_id file exists.
void makeTree() {
  char tmpl[] = "/tmp/fuzz_ww_port_rule.XXXXXX";
  g_root = mkdtemp(tmpl);
  atexit(removeTree);
  std::string dev = g_root + WW_USB_DEVICES "/1-1";
  std::string cmd = "mkdir -p '" + dev + "/1-1:1.0/ttyUSB0' '" + dev + "/1-1:1.2/ttyUSB1' '" + dev +
                    "/1-1:1.4/net/wwan0' '" + g_root + "/drivers/option' '" + g_root +
                    "/drivers/qmi_wwan' '" + g_root + "/bus/usb-serial/drivers/option1'";
  if (system(cmd.c_str()) != 0) abort();
  put(dev + "/idVendor", "3a1f\n");
  put(dev + "/idProduct", "0801\n");
  if (symlink((g_root + "/drivers/option").c_str(), (dev + "/1-1:1.0/driver").c_str()) != 0 ||
      symlink((g_root + "/drivers/option").c_str(), (dev + "/1-1:1.2/driver").c_str()) != 0 ||
      symlink((g_root + "/drivers/qmi_wwan").c_str(), (dev + "/1-1:1.4/driver").c_str()) != 0)
    abort();
  put(g_root + WW_OPTION_NEW_ID, "");
}

bool isTty(const char* s) { return strcmp(s, "/dev/ttyUSB0") == 0 || strcmp(s, "/dev/ttyUSB1") == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log_set_threshold(LOG_LEVEL_ERROR);
  makeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_tokener* tok = json_tokener_new();
  json_object* rule = json_tokener_parse_ex(tok, reinterpret_cast<const char*>(data), (int)size);
  json_tokener_free(tok);
  modem_candidate c;
  candidate_init(&c);
  collect_usb_device(g_root.c_str(), "1-1", rule, &c);
  for (size_t i = 0; i < c.ports.count; i++)
    if (!isTty(c.ports.items[i])) abort();
  for (size_t i = 0; i < c.net_devices.count; i++)
    if (strcmp(c.net_devices.items[i], "wwan0") != 0) abort();
  if (c.voice_pcm_port[0] && !isTty(c.voice_pcm_port)) abort();
  candidate_free(&c);
  json_object_put(rule);

  std::string address(reinterpret_cast<const char*>(data), size);
  char id[16];
  pci_short_id(address.c_str(), id, sizeof id);
  if (!memchr(id, 0, sizeof id)) abort();
  return 0;
}
