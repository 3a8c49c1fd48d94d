// The add procedure: discover, probe, identify, register.
#include <json-c/json.h>
#include <string.h>
#include <sys/stat.h>

#include "daemon.h"
#include "registry.h"
#include "discover.h"
#include "identify.h"
#include "log.h"
#include "paths.h"
#include "runner.h"
#include "settings.h"
#include "text.h"
#include "uci.h"

// main loads both objects before it starts the workers and releases them after joining them, so
// add_modem can use them without a lock of its own.
json_object* g_modem_support = nullptr;
json_object* g_port_rule = nullptr;
// Guards configuration changes made of several steps: register_modem, remove_modem and
// disable_modem each hold it from their first step to their commit.
pthread_mutex_t g_config_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Wraps the buffer so that key_of can return it by value. The text of a temporary lives until the
// end of the full expression, which is long enough for a call argument but not for a stored
// pointer.
struct section_key {
  char text[WW_UCI_PAIR_CAP];
};

section_key key_of(const char* section, const char* option) {
  section_key k;
  format_trunc(k.text, sizeof k.text, "tarvex.%s.%s", section, option);
  return k;
}

// Appends to what the option already holds, so for an existing section register_modem must queue
// the delete of the list first, or old entries would stay beside the new ones.
void add_list_all(uci_batch* b, const char* s, const char* option, const string_set* items) {
  section_key k = key_of(s, option);
  for (size_t i = 0; i < items->count; i++) uci_batch_add_list(b, k.text, items->items[i]);
}

// A failed read gives an empty string, so callers cannot tell a missing option from an empty one.
void get_opt(const char* s, const char* option, char* out, size_t cap) {
  if (uci_get(key_of(s, option).text, out, cap) != 0) out[0] = '\0';
}

void listed_opt(const uci_listing* l, const char* s, const char* option, char* out, size_t cap) {
  if (uci_listing_get(l, key_of(s, option).text, out, cap) != 0) out[0] = '\0';
}

// Blocks the caller until the script ends or WW_SCRIPT_TIMEOUT passes. Its output and result are
// dropped, so a failing hook does not undo an add.
void run_hook(const char* section) {
  const char* argv[] = {WW_MODEM_HOOK, section, "post_init", nullptr};
  char scratch[256];
  run_capture(argv, scratch, sizeof scratch, WW_SCRIPT_TIMEOUT);
}

void reload_network() {
  const char* argv[] = {WW_NETWORK_INIT, "reload", nullptr};
  char scratch[256];
  run_capture(argv, scratch, sizeof scratch, WW_SCRIPT_TIMEOUT);
}

}  // namespace

// Reads come from one listing of the configuration and the writes go out
// as one batch (its commit included), in the order of the one-command form.
bool register_modem(const char* s, const char* slot, const char* type, const modem_candidate* c,
                    const modem_profile* p, const char* network) {
  // Taken before the listing is loaded: the new modem_count and metric are worked out from it, and
  // two adds reading the same listing would pick the same numbers.
  pthread_mutex_lock(&g_config_lock);
  // Large, so off the worker's stack; guarded by g_config_lock.
  static uci_listing listing;
  static uci_batch batch;
  uci_listing_load(&listing);
  uci_batch_init(&batch);
  uci_batch* b = &batch;
  auto set_opt = [b, s](const char* option, const char* value) {
    uci_batch_set(b, key_of(s, option).text, value);
  };
  char key[WW_UCI_PAIR_CAP];
  char type_now[64];
  format_trunc(key, sizeof key, "tarvex.%s", s);
  bool exists = uci_listing_get(&listing, key, type_now, sizeof type_now) == 0 && type_now[0];
  // A new section needs a reload in any case; for a known one the comparison below decides.
  bool reload = !exists;
  if (exists) {
    char old_network[512], old_at[128], old_state[64], old_name[128];
    listed_opt(&listing, s, "network", old_network, sizeof old_network);
    listed_opt(&listing, s, "at_port", old_at, sizeof old_at);
    listed_opt(&listing, s, "state", old_state, sizeof old_state);
    listed_opt(&listing, s, "name", old_name, sizeof old_name);
    // Must follow the same choice as the at_port written further down, or an unchanged modem would
    // look changed on every add.
    const char* at_now = c->at_port[0] ? c->at_port : (c->valid_ports.count ? c->valid_ports.items[0] : "");
    reload = strcmp(old_network, network) != 0 || strcmp(old_at, at_now) != 0 ||
             strcmp(old_state, "enabled") != 0 || strcmp(old_name, p->name) != 0;
    // The lists are refilled by appending, and the voice options are written only when the
    // candidate has them, so values from the last add have to go first.
    static const char* const kListed[] = {"modes", "valid_at_ports", "tty_devices", "net_devices",
                                          "ports", "voice_pcm_port", "voice_pcm_interface"};
    for (const char* option : kListed)
      uci_batch_del(b, key_of(s, option).text);
    set_opt("state", "enabled");
  } else {
    char alias[128], metric[32], count_text[32];
    uci_listing_slot_option(&listing, slot, "alias", alias, sizeof alias);
    uci_listing_slot_option(&listing, slot, "default_metric", metric, sizeof metric);
    if (uci_listing_get(&listing, "tarvex.main.modem_count", count_text, sizeof count_text) != 0)
      count_text[0] = '\0';
    // With 2 modems counted, modem_count becomes 3 and the fallback metric 13; the first modem
    // gets 1 and 11. A default_metric set for the slot takes the place of the fallback.
    int count = count_text[0] ? parse_leading_int(count_text) : 0;
    char number[32];
    format_trunc(number, sizeof number, "%d", count + 1);
    uci_batch_set(b, "tarvex.main.modem_count", number);
    uci_batch_set(b, key, "modem-device");
    // An alias of "-" counts as none.
    if (alias[0] && strcmp(alias, "-") != 0) set_opt("alias", alias);
    set_opt("path", c->sysfs_path);
    set_opt("data_interface", type);
    static const char* const kFlags[] = {"enable_dial", "use_ubus", "soft_reboot", "extend_prefix"};
    for (const char* option : kFlags)
      set_opt(option, "1");
    set_opt("pdp_type", "ipv4v6");
    set_opt("state", "enabled");
    format_trunc(number, sizeof number, "%d", count + 11);
    set_opt("metric", metric[0] ? metric : number);
  }
  set_opt("name", p->name);
  set_opt("network", network);
  set_opt("manufacturer", p->manufacturer);
  set_opt("platform", p->platform);
  set_opt("suggest_pdp_index", p->pdp_index);
  const struct {
    const char* option;
    const char* value;
  } bands[] = {{"wcdma_band", p->wcdma_band},
               {"lte_band", p->lte_band},
               {"nsa_band", p->nsa_band},
               {"sa_band", p->sa_band}};
  for (const auto& band : bands)
    if (band.value[0]) set_opt(band.option, band.value);
  add_list_all(b, s, "modes", &p->modes);
  add_list_all(b, s, "valid_at_ports", &c->valid_ports);
  // Reads the first valid port without checking the count, so callers must pass a candidate with
  // at least one; add_modem turns away those with none.
  set_opt("at_port", c->at_port[0] ? c->at_port : c->valid_ports.items[0]);
  add_list_all(b, s, "ports", &c->ports);
  if (c->voice_pcm_port[0]) {
    set_opt("voice_pcm_port", c->voice_pcm_port);
    set_opt("voice_pcm_interface", c->voice_pcm_interface);
  }
  if (c->option_driver) set_opt("option_driver", "1");
  uci_batch_commit(b, "tarvex");
  // Released before returning, so the hook and the network reload, which may each take up to a
  // minute, run in add_modem without holding up other configuration changes.
  pthread_mutex_unlock(&g_config_lock);
  return reload;
}

// Collects the candidate, probes its ports, identifies the model and registers it, stopping at the
// first step that fails. True means registered or fixed; false covers a device that is not ready,
// a profile that does not match and an unknown type.
bool add_modem(const char* slot, const char* modem_type) {
  char s[WW_SECTION_CAP];
  section_from_slot(slot, s, sizeof s);
  char fixed[16];
  get_opt(s, "fixed_device", fixed, sizeof fixed);
  // A fixed device is neither probed nor rewritten; only its hook runs, and the add counts as
  // done.
  if (strcmp(fixed, "1") == 0) {
    log_msg(LOG_LEVEL_INFO, "skip fixed device slot=%s section=%s", slot, s);
    run_hook(s);
    return true;
  }
  bool usb = strcmp(modem_type, "usb") == 0;
  if (!usb && strcmp(modem_type, "pcie") != 0) return false;

  modem_candidate c;
  candidate_init(&c);
  if (usb) {
    collect_usb_device(WW_SYSFS_ROOT, slot, g_port_rule, &c);
  } else {
    char associated[128];
    slot_option(slot, "associated_usb", associated, sizeof associated);
    // Blanking the name makes the PCIe device go on as if no USB device had been associated with
    // it.
    if (associated[0] && !is_plain_slot(associated)) {
      log_msg(LOG_LEVEL_WARN, "slot=%s ignores associated_usb %s: not a device name", slot, associated);
      associated[0] = '\0';
    }
    collect_pcie_device(WW_SYSFS_ROOT, slot, associated, g_port_rule, &c);
  }
  bool ok = false;
  modem_profile p;
  // Done ahead of the checks because profile_free below runs on every path, also when no profile
  // was loaded.
  profile_init(&p);
  // The order matters: ports are probed only once a net device exists, and the comma expression
  // runs the probe just before its result, valid_ports, is tested.
  if (c.net_devices.count == 0) {
    log_msg(LOG_LEVEL_INFO, "slot=%s type=%s has no net device yet", slot, modem_type);
  } else if (probe_ports(&c, g_settings.at_probe_workers, g_settings.at_timeout_fast),
             c.valid_ports.count == 0) {
    log_msg(LOG_LEVEL_INFO, "slot=%s type=%s has no valid AT port yet ports=%zu", slot, modem_type,
            c.ports.count);
  } else if (!identify_modem(g_modem_support, modem_type, &c, g_settings.at_timeout_model, &p)) {
    log_msg(LOG_LEVEL_WARN, "slot=%s type=%s modem profile not matched", slot, modem_type);
  } else {
    char network[512];
    // Joined as one text, such as "wwan0 wwan1", which register_modem compares with the stored
    // value; a different order therefore also counts as a change.
    string_set_join(&c.net_devices, " ", network, sizeof network);
    bool reload = register_modem(s, slot, modem_type, &c, &p, network);
    // An existing directory only makes mkdir fail, which is ignored, so repeated adds are fine.
    // The parent has to come first.
    mkdir(WW_RUN_DIR, 0755);
    char dir[256];
    format_trunc(dir, sizeof dir, WW_RUN_DIR "/%s_dir", s);
    mkdir(dir, 0755);
    // Runs after the commit, so the hook can read the new section, and before any reload.
    run_hook(s);
    if (reload) reload_network();
    log_msg(LOG_LEVEL_INFO, "added modem section=%s name=%s type=%s ports=%zu valid=%zu", s, p.name,
            modem_type, c.ports.count, c.valid_ports.count);
    ok = true;
  }
  profile_free(&p);
  candidate_free(&c);
  return ok;
}
