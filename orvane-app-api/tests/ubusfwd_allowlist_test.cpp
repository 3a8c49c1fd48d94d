/*
 * Renders each entry of the forwarding table as one line of text and compares it with a
 * hand-written list, so a change to an action, its target, its payload form or an argument rule
 * has to be made in both places. The rendering runs from the entry down through its fields and
 * recurses into the keys of params objects. Position counts as well as content, since the two
 * lists are walked with one index. A second test checks that lookup by action name is exact.
 */
#include <gtest/gtest.h>

#include <set>

#include "ubusfwd/allowlist.h"

namespace orvapi::ubusfwd {
namespace {

// These words appear literally in the expected lines, so renaming one means editing each line that
// uses it. The switch has no default, which lets a compiler with switch warnings point at a kind
// that was added without a word.
std::string kindName(Kind k) {
  switch (k) {
    case Kind::MAC: return "mac";
    case Kind::Uint: return "uint";
    case Kind::Hostname: return "hostname";
    case Kind::ModemSection: return "section";
    case Kind::Enum: return "enum";
    case Kind::Label: return "label";
    case Kind::ATCommand: return "at";
    case Kind::TTYPort: return "tty";
    case Kind::Phone: return "phone";
    case Kind::Text: return "text";
    case Kind::Password: return "password";
    case Kind::Digits: return "digits";
    case Kind::IndexList: return "indexes";
    case Kind::Params: return "params";
    case Kind::ParamsList: return "list";
    case Kind::InitScript: return "initscript";
  }
  // Reached just for a value outside the enumerators; no expected line contains a question mark as
  // a kind, so it would show up as a mismatch.
  return "?";
}

// Fields come out in name order because the map is sorted, whatever order the table declares them
// in. For example, an hour field with bounds 0 and 23 becomes " hour=uint(0..23)", with a leading
// space that separates it from what precedes it.
std::string dumpFields(const std::map<std::string, field>& fields) {
  std::string out;
  for (const auto& [name, f] : fields) {
    out += " " + name + "=" + kindName(f.kind);
    // Bounds are printed for integers alone, so a min or max set on another kind would not be
    // noticed here.
    if (f.kind == Kind::Uint) out += "(" + std::to_string(f.min) + ".." + std::to_string(f.max) + ")";
    if (!f.allowed.empty()) {
      out += "(";
      // The order of the allowed values is part of the comparison: LTE|NR and NR|LTE are different
      // lines.
      for (size_t i = 0; i < f.allowed.size(); i++) out += (i ? "|" : "") + f.allowed[i];
      out += ")";
    }
    // One non-zero bound is enough to print both. A lower bound of 0 does not mean that an empty
    // value passes: lock_band prints [0,64], yet the validation tests refuse it when empty.
    if (f.minLen || f.maxLen) out += "[" + std::to_string(f.minLen) + "," + std::to_string(f.maxLen) + "]";
    if (f.optional) out += "?";
    // The nested call starts each key with its own space, so the result reads "params=params{
    // at=at port=tty }".
    if (!f.sub.empty()) out += "{" + dumpFields(f.sub) + " }";
  }
  return out;
}

std::string dump(const forwardEntry& e) {
  // Indexed by the numeric value of the payload form, so the words must stay in the order of the
  // enumerators, and a new form needs a word here before an entry uses it.
  const char* forms[] = {"plain", "data", "section-params", "none"};
  std::string out = e.Name + " " + e.Object + "." + e.Method + " " +
                    forms[static_cast<int>(e.payload)];
  // Shown when the section travels under another key, as in "as modem_id" for the sms actions;
  // otherwise nothing is printed.
  if (!e.SectionKey.empty()) out += " as " + e.SectionKey;
  return out + dumpFields(e.Fields);
}

// Written out by hand from the table of forwarded actions.
const char* const kExpected[] = {
    "bandix.limit_default_set orvane.bandix.limit_default_set data wan_rx_rate_limit=uint(0..1099511627776) wan_tx_rate_limit=uint(0..1099511627776)",
    "bandix.whitelist_add orvane.bandix.whitelist_add plain mac=mac",
    "bandix.whitelist_delete orvane.bandix.whitelist_delete plain mac=mac",
    "bandix.whitelist_enabled orvane.bandix.whitelist_enabled data enabled=uint(0..1)",
    "bandix.hostname_set orvane.bandix.hostname_set plain hostname=hostname mac=mac",
    "tarvex.set_usb_mode tarvex.set_mode plain config_section=section mode=enum(qmi|ecm|mbim|rndis|ncm)",
    "tarvex.set_lockband tarvex.set_lockband section-params config_section=section params=params{ band_class=enum(LTE|NR) lock_band=label[0,64] }",
    "tarvex.set_network_prefer tarvex.set_network_prefer section-params config_section=section params=list(3G|4G|5G)",
    "tarvex.send_at tarvex.send_at section-params config_section=section params=params{ at=at port=tty }",
    "tarvex.send_sms tarvex.send_sms section-params config_section=section params=params{ message_content=text[0,480] phone_number=phone }",
    "tarvex.delete_sms tarvex.delete_sms plain config_section=section index=indexes",
    "tarvex.set_sms_storage tarvex.set_sms_storage plain config_section=section storage=enum(SM|ME|MT)",
    "tarvex.set_traffic_reset_schedule tarvex.set_traffic_reset_schedule plain config_section=section day=uint(0..28) enabled=uint(0..1) hour=uint(0..23) reset_type=enum(daily|monthly)",
    "tarvex.reboot tarvex.do_reboot section-params config_section=section params=params{ method=enum(soft|hard) }",
    "tarvex.set_sim_slot tarvex.set_sim_slot plain config_section=section slot=enum(1|2)",
    "tarvex.set_imei tarvex.set_imei plain config_section=section imei=digits[15,15]",
    "tarvex.at_cfg tarvex.get_at_cfg plain config_section=section lang=enum(zh|en)?",
    "tarvex.sms_send tarvex.sms.send plain as modem_id config_section=section content=text[0,480] recipient=phone",
    "tarvex.sms_delete tarvex.sms.delete plain as modem_id config_section=section id=indexes index=indexes",
    "tarvex.sms_mark_read tarvex.sms.mark_read plain as modem_id config_section=section id=indexes",
    "tarvex.sms_storage_set tarvex.sms.storage_set plain as modem_id config_section=section mem1=enum(SM|ME|MT) mem2=enum(SM|ME|MT)? mem3=enum(SM|ME|MT)?",
    "tarvex.sms_list tarvex.sms.list plain as modem_id config_section=section limit=uint(1..500)? offset=uint(0..100000)?",
    "luci.init_action luci.setInitAction plain action=enum(enable|disable|start|stop|restart|reload) name=initscript",
    "luci.set_password luci.setPassword plain password=password[0,128] username=enum(root)",
    "tarvex.dial tarvex.modem_dial plain config_section=section",
    "tarvex.hang tarvex.modem_hang plain config_section=section",
    "tarvex.redial tarvex.modem_redial plain config_section=section",
    "tarvex.clear_stats tarvex.clear_stats plain config_section=section",
    "tarvex.save_stats tarvex.save_stats plain config_section=section",
    "tarvex.clear_dial_log tarvex.clear_dial_log plain config_section=section",
    "tarvex.dial_log tarvex.get_dial_log plain config_section=section",
    "tarvex.lockband tarvex.get_lockband plain config_section=section",
    "tarvex.usb_mode tarvex.get_mode plain config_section=section",
    "tarvex.network_prefer tarvex.get_network_prefer plain config_section=section",
    "tarvex.neighborcell tarvex.get_neighborcell plain config_section=section",
    "tarvex.current_band tarvex.get_current_band plain config_section=section",
    "tarvex.traffic_reset_schedule tarvex.get_traffic_reset_schedule plain config_section=section",
    "tarvex.sim_slot tarvex.get_sim_slot plain config_section=section",
    "tarvex.sim_switch_capabilities tarvex.get_sim_switch_capabilities plain config_section=section",
    "tarvex.reboot_caps tarvex.get_reboot_caps plain config_section=section",
    "tarvex.disabled_features tarvex.get_disabled_features plain config_section=section",
    "tarvex.sms_storage_get tarvex.sms.storage_get plain as modem_id config_section=section",
    "tarvex.sms_sync tarvex.sms.sync plain as modem_id config_section=section",
    "bandix.limits orvane.bandix.limits none",
    "tarvex.tty_ports tarvex.get_tty_ports none",
    "luci.init_list luci.getInitList none",
    "luci.timezones luci.getTimezones none",
    "luci.mounts luci.getMountPoints none",
    "luci.block_devices luci.getBlockDevices none",
    "luci.leds luci.getLEDs none",
};

TEST(Allowlist, MatchesTheWrittenCopy) {
  const auto& table = allowlist();
  // Stops the test on a length mismatch, because the loop below reads kExpected with an index
  // taken from the table.
  ASSERT_EQ(table.size(), std::size(kExpected));
  std::set<std::string> names;
  for (size_t i = 0; i < table.size(); i++) {
    EXPECT_EQ(dump(table[i]), kExpected[i]);
    // insert reports false for a name already present. The line comparison alone would accept a
    // duplicate that had been written into both lists.
    EXPECT_TRUE(names.insert(table[i].Name).second) << "duplicate " << table[i].Name;
  }
}

// The refused names differ from real ones by case, by a trailing space or by being just a prefix.
// tarvex.modem_dial is the target that tarvex.dial is forwarded to, and a target is not an action
// name.
TEST(Allowlist, HandlesExactNamesOnly) {
  EXPECT_TRUE(Handles("tarvex.dial"));
  EXPECT_TRUE(Handles("luci.leds"));
  for (const char* name : {"", "tarvex.Dial", "tarvex.dial ", "tarvex", "service.start",
                           "packages.upgrade", "tarvex.modem_dial"})
    EXPECT_FALSE(Handles(name)) << name;
  // The returned method is the last part of the target, while the object keeps its own dot:
  // tarvex.sms and list.
  EXPECT_EQ(findEntry("tarvex.sms_list")->Method, "list");
}

}  // namespace
}  // namespace orvapi::ubusfwd
