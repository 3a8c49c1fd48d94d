#include "ubusfwd/allowlist.h"

namespace orvapi::ubusfwd {

namespace {

using Fields = std::map<std::string, field>;

field kind(Kind k, int maxLen = 0) {
  field f;
  f.kind = k;
  f.maxLen = maxLen;
  return f;
}
field uintOf(uint64_t lo, uint64_t hi, bool optional = false) {
  field f = kind(Kind::Uint);
  f.min = lo;
  f.max = hi;
  f.optional = optional;
  return f;
}
field oneOf(std::vector<std::string> allowed, bool optional = false, Kind k = Kind::Enum) {
  field f = kind(k);
  f.allowed = std::move(allowed);
  f.optional = optional;
  return f;
}
field digits(int len) {
  field f = kind(Kind::Digits, len);
  f.minLen = len;
  return f;
}
field params(Fields sub) {
  field f = kind(Kind::Params);
  f.sub = std::move(sub);
  return f;
}

const field kSection = kind(Kind::ModemSection);
const std::vector<std::string> kStorages{"SM", "ME", "MT"};

// The modem's section plus the action's own arguments.
Fields withSection(Fields f = {}) {
  f.emplace(kSectionArg, kSection);
  return f;
}

std::vector<forwardEntry> build() {
  constexpr uint64_t kRateMax = uint64_t{1} << 40;  // bytes per second
  const char* const B = "orvane.bandix";
  const char* const T = "tarvex";
  const char* const S = "tarvex.sms";
  const char* const L = "luci";
  const std::string kModemID = "modem_id";
  using P = Payload;

  std::vector<forwardEntry> t = {
      {"bandix.limit_default_set", B, "limit_default_set", P::Data, "",
       {{"wan_rx_rate_limit", uintOf(0, kRateMax)}, {"wan_tx_rate_limit", uintOf(0, kRateMax)}}},
      {"bandix.whitelist_add", B, "whitelist_add", P::Plain, "", {{"mac", kind(Kind::MAC)}}},
      {"bandix.whitelist_delete", B, "whitelist_delete", P::Plain, "", {{"mac", kind(Kind::MAC)}}},
      {"bandix.whitelist_enabled", B, "whitelist_enabled", P::Data, "", {{"enabled", uintOf(0, 1)}}},
      {"bandix.hostname_set", B, "hostname_set", P::Plain, "",
       {{"mac", kind(Kind::MAC)}, {"hostname", kind(Kind::Hostname)}}},
      {"tarvex.set_usb_mode", T, "set_mode", P::Plain, "",
       withSection({{"mode", oneOf({"qmi", "ecm", "mbim", "rndis", "ncm"})}})},
      {"tarvex.set_lockband", T, "set_lockband", P::SectionParams, "",
       withSection({{"params", params({{"lock_band", kind(Kind::Label, 64)},
                                       {"band_class", oneOf({"LTE", "NR"})}})}})},
      {"tarvex.set_network_prefer", T, "set_network_prefer", P::SectionParams, "",
       withSection({{"params", oneOf({"3G", "4G", "5G"}, false, Kind::ParamsList)}})},
      {"tarvex.send_at", T, "send_at", P::SectionParams, "",
       withSection({{"params", params({{"at", kind(Kind::ATCommand)},
                                       {"port", kind(Kind::TTYPort)}})}})},
      {"tarvex.send_sms", T, "send_sms", P::SectionParams, "",
       withSection({{"params", params({{"phone_number", kind(Kind::Phone)},
                                       {"message_content", kind(Kind::Text, 480)}})}})},
      {"tarvex.delete_sms", T, "delete_sms", P::Plain, "",
       withSection({{"index", kind(Kind::IndexList)}})},
      {"tarvex.set_sms_storage", T, "set_sms_storage", P::Plain, "",
       withSection({{"storage", oneOf(kStorages)}})},
      {"tarvex.set_traffic_reset_schedule", T, "set_traffic_reset_schedule", P::Plain, "",
       withSection({{"enabled", uintOf(0, 1)},
                    {"hour", uintOf(0, 23)},
                    {"day", uintOf(0, 28)},
                    {"reset_type", oneOf({"daily", "monthly"})}})},
      {"tarvex.reboot", T, "do_reboot", P::SectionParams, "",
       withSection({{"params", params({{"method", oneOf({"soft", "hard"})}})}})},
      {"tarvex.set_sim_slot", T, "set_sim_slot", P::Plain, "",
       withSection({{"slot", oneOf({"1", "2"})}})},
      {"tarvex.set_imei", T, "set_imei", P::Plain, "",
       withSection({{"imei", digits(15)}})},
      {"tarvex.at_cfg", T, "get_at_cfg", P::Plain, "",
       withSection({{"lang", oneOf({"zh", "en"}, true)}})},
      {"tarvex.sms_send", S, "send", P::Plain, kModemID,
       withSection({{"recipient", kind(Kind::Phone)}, {"content", kind(Kind::Text, 480)}})},
      {"tarvex.sms_delete", S, "delete", P::Plain, kModemID,
       withSection({{"id", kind(Kind::IndexList)}, {"index", kind(Kind::IndexList)}})},
      {"tarvex.sms_mark_read", S, "mark_read", P::Plain, kModemID,
       withSection({{"id", kind(Kind::IndexList)}})},
      {"tarvex.sms_storage_set", S, "storage_set", P::Plain, kModemID,
       withSection({{"mem1", oneOf(kStorages)},
                    {"mem2", oneOf(kStorages, true)},
                    {"mem3", oneOf(kStorages, true)}})},
      {"tarvex.sms_list", S, "list", P::Plain, kModemID,
       withSection({{"limit", uintOf(1, 500, true)}, {"offset", uintOf(0, 100000, true)}})},
      {"luci.init_action", L, "setInitAction", P::Plain, "",
       {{"name", kind(Kind::InitScript)},
        {"action", oneOf({"enable", "disable", "start", "stop", "restart", "reload"})}}},
      {"luci.set_password", L, "setPassword", P::Plain, "",
       {{"password", kind(Kind::Password, 128)}, {"username", oneOf({"root"})}}},
  };

  // Actions whose only argument is the modem's section.
  const std::pair<const char*, const char*> sectionOnly[] = {
      {"tarvex.dial", "modem_dial"},
      {"tarvex.hang", "modem_hang"},
      {"tarvex.redial", "modem_redial"},
      {"tarvex.clear_stats", "clear_stats"},
      {"tarvex.save_stats", "save_stats"},
      {"tarvex.clear_dial_log", "clear_dial_log"},
      {"tarvex.dial_log", "get_dial_log"},
      {"tarvex.lockband", "get_lockband"},
      {"tarvex.usb_mode", "get_mode"},
      {"tarvex.network_prefer", "get_network_prefer"},
      {"tarvex.neighborcell", "get_neighborcell"},
      {"tarvex.current_band", "get_current_band"},
      {"tarvex.traffic_reset_schedule", "get_traffic_reset_schedule"},
      {"tarvex.sim_slot", "get_sim_slot"},
      {"tarvex.sim_switch_capabilities", "get_sim_switch_capabilities"},
      {"tarvex.reboot_caps", "get_reboot_caps"},
      {"tarvex.disabled_features", "get_disabled_features"},
  };
  for (const auto& [name, method] : sectionOnly)
    t.push_back({name, T, method, P::Plain, "", withSection()});
  t.push_back({"tarvex.sms_storage_get", S, "storage_get", P::Plain, kModemID, withSection()});
  t.push_back({"tarvex.sms_sync", S, "sync", P::Plain, kModemID, withSection()});

  // Reads without arguments.
  struct Bare {
    const char* name;
    const char* object;
    const char* method;
  };
  const Bare bare[] = {
      {"bandix.limits", B, "limits"},
      {"tarvex.tty_ports", T, "get_tty_ports"},
      {"luci.init_list", L, "getInitList"},
      {"luci.timezones", L, "getTimezones"},
      {"luci.mounts", L, "getMountPoints"},
      {"luci.block_devices", L, "getBlockDevices"},
      {"luci.leds", L, "getLEDs"},
  };
  for (const auto& b : bare) t.push_back({b.name, b.object, b.method, P::None, "", {}});
  return t;
}

}  // namespace

const std::vector<forwardEntry>& allowlist() {
  static const std::vector<forwardEntry> table = build();
  return table;
}

const forwardEntry* findEntry(std::string_view name) {
  for (const auto& e : allowlist())
    if (e.Name == name) return &e;
  return nullptr;
}

bool Handles(std::string_view name) { return findEntry(name) != nullptr; }

}  // namespace orvapi::ubusfwd
