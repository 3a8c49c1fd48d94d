/*
 * Fills a modem_candidate with the serial ports and network devices that sysfs shows below a USB
 * or PCI device. For USB, the ids select a port rule, and each interface is then sorted by the
 * driver it is bound to. For PCIe, the mhi and wwan entries are read first, and an associated USB
 * device can then add further ports through the same USB path. Nothing is opened or probed as a
 * port here. The caller must run candidate_init before collecting and candidate_free afterwards.
 */
#include "discover.h"

#include <dirent.h>
#include <errno.h>
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orv/errno_text.h>

#include "log.h"
#include "paths.h"
#include "text.h"

namespace {

const size_t kPath = 512;

// stat follows symbolic links, so a sysfs device entry that links to a directory passes.
bool is_dir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The first 15 bytes of a sysfs attribute, trimmed; "" when unreadable.
void read_id(const char* dir, const char* name, char* out, size_t cap) {
  char path[kPath];
  format_trunc(path, sizeof path, "%s/%s", dir, name);
  out[0] = '\0';
  FILE* f = fopen(path, "re");
  if (!f) return;
  char buf[16];
  // Reading 15 of the 16 bytes leaves room for the terminator, which fread does not add.
  size_t n = fread(buf, 1, 15, f);
  fclose(f);
  buf[n] = '\0';
  trim_in_place(buf);
  copy_trunc(out, cap, buf);
}

// Last path component of the target of dir/driver; false when missing.
bool read_driver(const char* dir, char* out, size_t cap) {
  char path[kPath];
  char target[kPath];
  format_trunc(path, sizeof path, "%s/driver", dir);
  // readlink does not terminate its result, hence the spare byte. A target ending in
  // "/drivers/option" gives "option".
  ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char* slash = strrchr(target, '/');
  copy_trunc(out, cap, slash ? slash + 1 : target);
  return out[0] != '\0';
}

// Adds prefix + each entry of dir whose name begins with `begins` (and
// contains `contains` when given) to one or two sets. Returns the count.
size_t add_entries(const char* dir, const char* begins, const char* contains, const char* prefix,
                   string_set* a, string_set* b) {
  DIR* d = opendir(dir);
  if (!d) return 0;
  size_t found = 0;
  while (dirent* e = readdir(d)) {
    // Skipping names with a leading dot also keeps "." and ".." out.
    if (e->d_name[0] == '.' || !starts_with(e->d_name, begins)) continue;
    if (contains && !strstr(e->d_name, contains)) continue;
    char value[kPath];
    format_trunc(value, sizeof value, "%s%s", prefix, e->d_name);
    // Counts matching names, whether or not a set was passed. 0 can mean no match or a directory
    // that could not be opened.
    found++;
    if (a) string_set_add(a, value);
    if (b) string_set_add(b, value);
  }
  closedir(d);
  return found;
}

void add_tty_ports(const char* dir, string_set* ports) {
  add_entries(dir, "ttyUSB", nullptr, "/dev/", ports, nullptr);
  add_entries(dir, "ttyACM", nullptr, "/dev/", ports, nullptr);
}

void add_net_entries(const char* dir, string_set* nets) {
  char net[kPath];
  format_trunc(net, sizeof net, "%s/net", dir);
  add_entries(net, "", nullptr, "", nets, nullptr);
}

// Both pointers borrow from the rule document, so a rule must not outlive it.
struct usb_rule {
  int option_driver;
  const char* voice_interface;  // owned by the rule document
  json_object* include;         // array or null
};

// The defaults are set before any lookup, so each early return leaves a rule that changes nothing.
// Entries are keyed by "vid:pid", for example "1234:5678".
void find_usb_rule(json_object* doc, const char* vid, const char* pid, usb_rule* rule) {
  rule->option_driver = 0;
  rule->voice_interface = "";
  rule->include = nullptr;
  json_object *root, *usb, *entry, *v;
  if (!doc || !json_object_object_get_ex(doc, "modem_port_rule", &root) ||
      !json_object_object_get_ex(root, "usb", &usb))
    return;
  char key[40];
  format_trunc(key, sizeof key, "%s:%s", vid, pid);
  if (!json_object_object_get_ex(usb, key, &entry)) return;
  if (json_object_object_get_ex(entry, "option_driver", &v)) rule->option_driver = json_object_get_int(v);
  if (json_object_object_get_ex(entry, "voice_pcm_interface", &v) &&
      json_object_is_type(v, json_type_string))
    rule->voice_interface = json_object_get_string(v);
  if (json_object_object_get_ex(entry, "include", &v) && json_object_is_type(v, json_type_array))
    rule->include = v;
}

// Separates "not listed" from "no list". With ["1.2","1.3"], interface "1.0" returns false with
// *any true, and the caller skips it. A null list, or one without strings, leaves *any false, and
// then no interface is filtered.
bool include_has(json_object* include, const char* iface, bool* any) {
  *any = false;
  if (!include) return false;
  size_t n = json_object_array_length(include);
  for (size_t i = 0; i < n; i++) {
    json_object* item = json_object_array_get_idx(include, i);
    if (!json_object_is_type(item, json_type_string)) continue;
    *any = true;
    if (strcmp(json_object_get_string(item), iface) == 0) return true;
  }
  return false;
}

void bind_option_driver(const char* sysroot, const char* vid, const char* pid) {
  char path[kPath];
  format_trunc(path, sizeof path, "%s%s", sysroot, WW_OPTION_NEW_ID);
  FILE* f = fopen(path, "we");
  if (!f) {
    log_msg(LOG_LEVEL_DEBUG, "option new_id unavailable for %s:%s", vid, pid);
    return;
  }
  bool ok = fprintf(f, "%s %s\n", vid, pid) > 0;
  // stdio buffers the text, so a refusal by the kernel shows up at the flush and not at fprintf.
  // The flush comes first in the expression so that it runs in any case, and errno is logged
  // before fclose can change it.
  ok = (fflush(f) == 0) && ok;
  if (!ok) log_msg(LOG_LEVEL_WARN, "failed to bind option driver for %s:%s: %s", vid, pid, orv::errnoWords(errno));
  fclose(f);
}

// The port is taken only when the interface has exactly one tty. With none or several the choice
// would be a guess, so both voice fields stay as they were and a warning is logged.
void collect_voice_port(const char* device, const char* dir, const char* iface, modem_candidate* c) {
  string_set ttys;
  string_set_init(&ttys);
  add_tty_ports(dir, &ttys);
  if (ttys.count == 1) {
    copy_trunc(c->voice_pcm_port, sizeof c->voice_pcm_port, ttys.items[0]);
    copy_trunc(c->voice_pcm_interface, sizeof c->voice_pcm_interface, iface);
  } else {
    log_msg(LOG_LEVEL_WARN, "usb %s voice PCM interface %s has %zu tty devices", device, iface,
            ttys.count);
  }
  string_set_free(&ttys);
}

}  // namespace

// The memset must come first, as it would wipe sets that were already initialised. It also makes
// the strings empty and option_driver false.
void candidate_init(modem_candidate* c) {
  memset(c, 0, sizeof *c);
  string_set_init(&c->net_devices);
  string_set_init(&c->ports);
  string_set_init(&c->preferred_ports);
  string_set_init(&c->valid_ports);
}

void candidate_free(modem_candidate* c) {
  string_set_free(&c->net_devices);
  string_set_free(&c->ports);
  string_set_free(&c->preferred_ports);
  string_set_free(&c->valid_ports);
}

bool is_serial_driver(const char* d) {
  return strcmp(d, "option") == 0 || strcmp(d, "cdc_acm") == 0 || strcmp(d, "qcserial") == 0 ||
         strcmp(d, "usbserial_generic") == 0 || strcmp(d, "usbserial") == 0;
}

// qmi_wwan is matched as a prefix and cdc_ncm anywhere in the name, so variants of these drivers
// count too; the others must match exactly.
bool is_net_driver(const char* d) {
  return starts_with(d, "qmi_wwan") || strcmp(d, "cdc_mbim") == 0 || strstr(d, "cdc_ncm") ||
         strcmp(d, "cdc_ether") == 0 || strcmp(d, "rndis_host") == 0;
}

// "1-1:1.2" gives "1.2". The result points into dir_name and lives only as long as it does.
const char* interface_name(const char* dir_name) {
  const char* colon = strrchr(dir_name, ':');
  return colon ? colon + 1 : dir_name;
}

// Drops two characters at each end, then turns colons into dots: "0000:01:00.0" becomes
// "00:01:00.0", then "00:01:00", then "00.01.00". The memmove length of len - 1 includes the
// terminator. Input of up to four characters is passed through unchanged.
void pci_short_id(const char* address, char* out, size_t cap) {
  char buf[128];
  copy_trunc(buf, sizeof buf, address);
  size_t len = strlen(buf);
  if (len > 4) {
    memmove(buf, buf + 2, len - 1);
    len -= 2;
    if (len > 2) buf[len -= 2] = '\0';
    for (char* p = buf; *p; p++)
      if (*p == ':') *p = '.';
  }
  copy_trunc(out, cap, buf);
}

void collect_usb_device(const char* sysroot, const char* device, json_object* port_rule,
                        modem_candidate* c) {
  char dir[kPath];
  format_trunc(dir, sizeof dir, "%s%s/%s", sysroot, WW_USB_DEVICES, device);
  if (!is_dir(dir)) return;
  format_trunc(c->sysfs_path, sizeof c->sysfs_path, "%s/", dir);
  read_id(dir, "idVendor", c->vendor_id, sizeof c->vendor_id);
  read_id(dir, "idProduct", c->product_id, sizeof c->product_id);

  usb_rule rule;
  // Called without a document just to set the defaults, which remain in force if either id is
  // unreadable.
  find_usb_rule(nullptr, "", "", &rule);
  if (c->vendor_id[0] && c->product_id[0]) find_usb_rule(port_rule, c->vendor_id, c->product_id, &rule);
  // Must happen before the interfaces are listed, because one without a driver link is skipped
  // there.
  if (rule.option_driver) {
    c->option_driver = true;
    bind_option_driver(sysroot, c->vendor_id, c->product_id);
  }

  char prefix[160];
  // The colon keeps to the device's own interfaces: for "1-1" it accepts "1-1:1.0" but not the
  // child device "1-1.2".
  format_trunc(prefix, sizeof prefix, "%s:", device);
  DIR* d = opendir(dir);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || !starts_with(e->d_name, prefix)) continue;
    char idir[kPath];
    char driver[128];
    format_trunc(idir, sizeof idir, "%s/%s", dir, e->d_name);
    if (!read_driver(idir, driver, sizeof driver)) continue;
    const char* iface = interface_name(e->d_name);
    // Checked before the include list, so a voice interface need not be listed there. The continue
    // keeps its tty out of ports, and so out of the AT probing.
    if (rule.voice_interface[0] && strcmp(rule.voice_interface, iface) == 0 &&
        is_serial_driver(driver)) {
      collect_voice_port(device, idir, iface, c);
      continue;
    }
    bool any = false;
    if (!include_has(rule.include, iface, &any) && any) {
      log_msg(LOG_LEVEL_DEBUG, "skip usb %s interface %s by modem_port_rule", device, iface);
      continue;
    }
    if (is_serial_driver(driver))
      add_tty_ports(idir, &c->ports);
    else if (is_net_driver(driver))
      add_net_entries(idir, &c->net_devices);
  }
  closedir(d);
}

// A missing PCI directory is not the end: the associated USB device is still examined.
void collect_pcie_device(const char* sysroot, const char* address, const char* associated_usb,
                         json_object* port_rule, modem_candidate* c) {
  char dir[kPath];
  format_trunc(dir, sizeof dir, "%s%s/%s", sysroot, WW_PCI_DEVICES, address);
  if (is_dir(dir)) {
    format_trunc(c->sysfs_path, sizeof c->sysfs_path, "%s/", dir);
    char short_id[128];
    pci_short_id(address, short_id, sizeof short_id);
    if (DIR* d = opendir(dir)) {
      while (dirent* e = readdir(d)) {
        if (!strstr(e->d_name, short_id)) continue;
        char edir[kPath];
        char driver[128];
        format_trunc(edir, sizeof edir, "%s/%s", dir, e->d_name);
        if (!read_driver(edir, driver, sizeof driver)) continue;
        if (strcmp(driver, "mhi_netdev") == 0) {
          add_net_entries(edir, &c->net_devices);
        } else if (strcmp(driver, "mhi_uci_q") == 0) {
          char uci_dir[kPath];
          format_trunc(uci_dir, sizeof uci_dir, "%s/mhi_uci_q", edir);
          // These ports go into both sets: ports gets them probed, and preferred_ports later lets
          // them win as the AT port.
          add_entries(uci_dir, "mhi_DUN", nullptr, "/dev/", &c->ports, &c->preferred_ports);
        }
      }
      closedir(d);
    }
    char sub[kPath];
    format_trunc(sub, sizeof sub, "%s/mhi0/wwan/wwan0", dir);
    if (is_dir(sub)) add_entries(sub, "wwan0at", nullptr, "/dev/", &c->ports, &c->preferred_ports);
    format_trunc(sub, sizeof sub, "%s/wwan", dir);
    if (is_dir(sub)) {
      if (DIR* d = opendir(sub)) {
        while (dirent* e = readdir(d)) {
          if (!starts_with(e->d_name, "wwan")) continue;
          // The directory name itself is the network device. For "wwan0", files such as "wwan0at0"
          // inside it become AT ports under /dev.
          string_set_add(&c->net_devices, e->d_name);
          char wdir[kPath];
          format_trunc(wdir, sizeof wdir, "%s/%s", sub, e->d_name);
          add_entries(wdir, e->d_name, "at", "/dev/", &c->ports, &c->preferred_ports);
        }
        closedir(d);
      }
    }
  }
  if (!associated_usb || !associated_usb[0]) return;
  // The USB pass overwrites sysfs_path and appends network devices. Restoring the path and cutting
  // the set back to its old count keeps the PCIe view of both, while the ports, ids and voice
  // fields found over USB stay.
  char saved_path[sizeof c->sysfs_path];
  copy_trunc(saved_path, sizeof saved_path, c->sysfs_path);
  size_t nets = c->net_devices.count;
  collect_usb_device(sysroot, associated_usb, port_rule, c);
  copy_trunc(c->sysfs_path, sizeof c->sysfs_path, saved_path);
  string_set_truncate(&c->net_devices, nets);
}
