// Removal, disable and rescans.
#include "maintain.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <orv/errno_text.h>

#include "daemon.h"
#include "log.h"
#include "paths.h"
#include "text.h"
#include "uci.h"

namespace {

// The last '/'-separated component of path satisfying accept.
bool last_component(const char* path, bool (*accept)(const char*, size_t), char* out, size_t cap) {
  // Each match overwrites the one before, so the deepest wins: with usb_like,
  // ".../usb1/1-1/1-1.2/1-1.2:1.0" gives "1-1.2". Empty components, such as the one before a
  // leading '/', are passed over.
  const char* best = nullptr;
  size_t best_len = 0;
  for (const char* p = path; *p;) {
    const char* end = strchr(p, '/');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len && accept(p, len)) {
      best = p;
      best_len = len;
    }
    if (!end) break;
    p = end + 1;
  }
  if (!best) return false;
  copy_trunc_n(out, cap, best, best_len);
  return true;
}

bool has_char(const char* s, size_t len, char c) { return memchr(s, c, len) != nullptr; }
// The ':' test leaves out USB interface directories such as "1-1.2:1.0", which lie below the
// device "1-1.2".
bool usb_like(const char* s, size_t len) { return has_char(s, len, '-') && !has_char(s, len, ':'); }
// Both characters are needed: "0000:01:00.0" passes, while the root bus directory "pci0000:00" has
// no '.' and fails.
bool pci_like(const char* s, size_t len) { return has_char(s, len, ':') && has_char(s, len, '.'); }

// Walks the network interfaces whose names begin with one of the null-terminated prefixes, and
// lets pick turn each resolved device path into a name. A missing class directory leaves out as it
// was.
void scan_net(const char* sysroot, const char* const* prefixes, const char* bus,
              bool (*pick)(const char*, char*, unsigned long), string_set* out) {
  char dir[PATH_MAX];
  format_trunc(dir, sizeof dir, "%s%s", sysroot, WW_CLASS_NET);
  DIR* d = opendir(dir);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    bool wanted = false;
    for (const char* const* p = prefixes; *p; p++) wanted = wanted || starts_with(e->d_name, *p);
    if (!wanted) continue;
    char link[PATH_MAX];
    char real[PATH_MAX];
    char name[128];
    format_trunc(link, sizeof link, "%s/%s/device", dir, e->d_name);
    // The device link must be resolved first, since bus and pick look at the directories of the
    // real path. An interface without such a link is skipped here.
    if (!realpath(link, real) || !strstr(real, bus)) continue;
    if (pick(real, name, sizeof name)) string_set_add(out, name);
  }
  closedir(d);
}

}  // namespace

bool usb_device_of_path(const char* real_path, char* out, unsigned long cap) {
  return last_component(real_path, usb_like, out, cap);
}

bool pci_address_of_path(const char* real_path, char* out, unsigned long cap) {
  return last_component(real_path, pci_like, out, cap);
}

void scan_usb_devices(const char* sysroot, string_set* out) {
  static const char* const kPrefixes[] = {"usb", "eth", "wwan", nullptr};
  scan_net(sysroot, kPrefixes, "usb", usb_device_of_path, out);
}

void scan_pcie_devices(const char* sysroot, string_set* out) {
  static const char* const kPrefixes[] = {"rmnet", "wwan", nullptr};
  scan_net(sysroot, kPrefixes, "pci", pci_address_of_path, out);
}

void remove_modem(const char* section) {
  char key[WW_UCI_PAIR_CAP];
  char type[64];
  format_trunc(key, sizeof key, "tarvex.%s", section);
  // A section that is absent or has an empty type ends the call silently, before the lock is
  // taken.
  if (uci_get(key, type, sizeof type) != 0 || !type[0]) return;
  // Only modem sections: "remove main" must not take the settings, nor the
  // network and dhcp sections of the same name, with it.
  if (strcmp(type, "modem-device") != 0) {
    log_msg(LOG_LEVEL_WARN, "not removing section=%s of type %s", section, type);
    return;
  }
  // Held from reading modem_count to the last commit, so that register_modem cannot change the
  // count in between and have its update overwritten.
  pthread_mutex_lock(&g_config_lock);
  char count_text[32];
  if (uci_get("tarvex.main.modem_count", count_text, sizeof count_text) != 0) count_text[0] = '\0';
  // A missing or empty count is taken as 0, and 0 is not lowered further.
  int count = count_text[0] ? parse_leading_int(count_text) : 0;
  if (count > 0) count--;
  char number[32];
  format_trunc(number, sizeof number, "%d", count);
  uci_set("tarvex.main.modem_count", number);
  // For section "m1" this deletes tarvex.m1, network.m1, network.m1v6 and dhcp.m1. The results of
  // the deletes are not looked at, so one that fails does not stop the others.
  static const char* const kKeys[] = {"tarvex.%s", "network.%s", "network.%sv6", "dhcp.%s"};
  for (const char* pattern : kKeys) {
    char k[WW_UCI_PAIR_CAP];
    format_trunc(k, sizeof k, pattern, section);
    uci_del(k);
  }
  uci_commit("network");
  uci_commit("dhcp");
  uci_commit("tarvex");
  pthread_mutex_unlock(&g_config_lock);
  log_msg(LOG_LEVEL_INFO, "removed modem section=%s", section);
}

// Keeps the section and only marks it. When register_modem later finds a state other than
// "enabled", it sets it back and asks for a network reload.
void disable_modem(const char* slot) {
  char s[WW_SECTION_CAP];
  section_from_slot(slot, s, sizeof s);
  char key[WW_UCI_PAIR_CAP];
  pthread_mutex_lock(&g_config_lock);
  format_trunc(key, sizeof key, "tarvex.%s", s);
  uci_reorder(key, 1);
  format_trunc(key, sizeof key, "tarvex.%s.state", s);
  uci_set(key, "disabled");
  uci_commit("tarvex");
  pthread_mutex_unlock(&g_config_lock);
  log_msg(LOG_LEVEL_INFO, "disabled slot=%s section=%s", slot, s);
}

void scan_usb() {
  string_set devices;
  string_set_init(&devices);
  scan_usb_devices(WW_SYSFS_ROOT, &devices);
  // Adds run one after another on the calling thread, and a device that fails does not keep the
  // next from being tried.
  for (size_t i = 0; i < devices.count; i++) add_modem(devices.items[i], "usb");
  string_set_free(&devices);
}

void scan_pcie() {
  FILE* f = fopen(WW_SYSFS_ROOT WW_PCI_RESCAN, "we");
  if (f) {
    // stdio buffers the write, so without the flush an error from the kernel would not show up in
    // this check.
    if (fputs("1\n", f) < 0 || fflush(f) != 0)
      log_msg(LOG_LEVEL_DEBUG, "failed to trigger pci rescan: %s", orv::errnoWords(errno));
    fclose(f);
    // Gives newly found devices a moment to appear before the listing below. If the rescan file
    // cannot be opened, both trigger and wait are skipped, but the devices already present are
    // still added.
    sleep(1);
  }
  string_set devices;
  string_set_init(&devices);
  scan_pcie_devices(WW_SYSFS_ROOT, &devices);
  for (size_t i = 0; i < devices.count; i++) add_modem(devices.items[i], "pcie");
  string_set_free(&devices);
}
