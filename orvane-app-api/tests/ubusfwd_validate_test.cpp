/*
 * Checks argument validation at two levels: one value against the rule of its field, and a whole
 * argument map against an action. The rules come from the real forwarding table, while the modem
 * sections and ports come from small in-memory lists, so no command is run. Results are flattened
 * to text, with a leading "= " for an accepted value and bar-separated code, message and detail
 * for a refusal, which allows one large table of cases. Further tests cover what happens when the
 * section or port list is unavailable, and the order in which a whole map is checked.
 */
#include <gtest/gtest.h>

#include "ubusfwd/manager.h"

namespace orvapi::ubusfwd {
namespace {

using Strings = std::vector<std::string>;

// Renders the value as it will be passed on, so that a change made by validation, such as a MAC
// address in lower case, becomes visible.
std::string show(const Val& v) {
  switch (v.type) {
    case Val::Type::Text: return v.text;
    // The mark separates a number from text with the same digits: an hour of 23 shows as #23,
    // while the IMEI digits show bare because they stay text.
    case Val::Type::Number: return "#" + v.text;
    case Val::Type::List: {
      std::string out = "[";
      // The comma goes in front of each element but the first, so ["4G","5G"] shows as [4G,5G].
      for (size_t i = 0; i < v.list.size(); i++) out += (i ? "," : "") + v.list[i];
      return out + "]";
    }
    case Val::Type::Object: {
      std::string out = "{";
      // out already holds the opening brace, so a length above 1 means that a key was written and
      // a comma is due. Members are values themselves, hence the recursion.
      for (const auto& [k, m] : v.object) out += (out.size() > 1 ? "," : "") + k + ":" + show(m);
      return out + "}";
    }
  }
  return "?";
}

// The "= " prefix keeps an accepted value from being read as an error. An accepted empty hostname
// therefore shows as "= " and not as an empty string.
std::string show(const Result<Val>& r) {
  if (r.ok()) return "= " + show(r.value);
  // A detail left empty still leaves its bar, so an unavailable inventory ends in "tarvex
  // unavailable|".
  return r.err->Code + "|" + r.err->Message + "|" + r.err->Detail;
}

// The modem "modem1" whose service reports two AT ports.
Manager inventory(Strings sections = {"modem1", "cpe_2"},
                  Strings ports = {"/dev/ttyUSB2", "/dev/ttyUSB3"}) {
  Manager m;
  // The lists are captured by copy because the parameters are gone once this function returns,
  // while the manager goes on calling the lambdas.
  m.ModemSections = [sections] { return Result<Strings>{.value = sections, .err = std::nullopt}; };
  // The section argument is ignored; every modem reports the same ports.
  m.TTYPorts = [ports](const std::string&) { return Result<Strings>{.value = ports, .err = std::nullopt}; };
  return m;
}

// Reads the rule from the real table, so a case exercises the limits that are in force for that
// action. The action must exist, because the lookup result is dereferenced at once; an unknown
// argument or key makes at() throw.
const field& fieldOf(const char* action, const char* arg, const char* sub = nullptr) {
  const field& f = findEntry(action)->Fields.at(arg);
  // With a key the rule is that of one member of a params object, such as at or port, and the
  // object around it is bypassed.
  return sub ? f.sub.at(sub) : f;
}

// One value with its expected outcome. When sub is set, the value is checked as that member and
// refusals name the member instead of the argument.
struct Case {
  const char* action;
  const char* arg;
  const char* sub;  // a key of a params argument, or null
  std::string value;
  std::string want;  // "= value passed on" or "code|message|detail"
};

// Each kind has accepted values next to refused ones that sit just beyond a limit: a 63-character
// hostname passes and 64 fails, nine list entries fail, an index of 999 passes and 1000 does not.
// Matching covers the whole value, so a valid MAC address followed by a newline is refused.
TEST(ValidateValue, EachKindAcceptsAndRejects) {
  // 242 characters in total. The limit counts what follows the AT prefix, so this passes and one
  // more A is refused.
  const std::string at240 = "AT" + std::string(240, 'A');
  // 480 characters but 960 bytes, since each takes two bytes in UTF-8. It is accepted, so the
  // limit counts characters; adding a single x makes 481 and fails.
  const std::string e480 = [] { std::string s; for (int i = 0; i < 480; i++) s += "\u00e9"; return s; }();
  // Twenty indexes in 39 characters. A twenty-first is refused because of the count, and its
  // detail still fits uncut.
  const std::string idx20 = [] { std::string s = "1"; for (int i = 0; i < 19; i++) s += " 2"; return s; }();
  // Twenty nines are an integer out of range, while 21 digits are no integer at all. Details are
  // cut to 60 bytes without splitting a character: 59 q and two-byte letters leave 59 q and the
  // ellipsis. Phone, text and password refusals name just the argument, and the params of send_sms
  // hide their raw JSON as well, unlike those of send_at. Numbers in a params object are checked
  // as text, so method 5 is "not allowed", whereas a number in a params array makes the array
  // invalid.
  const Case cases[] = {
      // argMAC
      {"bandix.whitelist_add", "mac", nullptr, "AA:bb:0C:dd:EE:ff", "= aa:bb:0c:dd:ee:ff"},
      {"bandix.whitelist_add", "mac", nullptr, "aa:bb:cc:dd:ee", "bad_request|invalid mac|mac: aa:bb:cc:dd:ee"},
      {"bandix.whitelist_add", "mac", nullptr, "aa:bb:cc:dd:ee:ff\n", "bad_request|invalid mac|mac: aa:bb:cc:dd:ee:ff\n"},
      {"bandix.whitelist_add", "mac", nullptr, "aa-bb-cc-dd-ee-ff", "bad_request|invalid mac|mac: aa-bb-cc-dd-ee-ff"},
      // argUint
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "0", "= #0"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "23", "= #23"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "007", "= #007"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "24", "bad_request|out of range|hour: 24"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "99999999999999999999", "bad_request|out of range|hour: 99999999999999999999"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "123456789012345678901", "bad_request|invalid integer|hour: 123456789012345678901"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "-1", "bad_request|invalid integer|hour: -1"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "1.0", "bad_request|invalid integer|hour: 1.0"},
      {"tarvex.set_traffic_reset_schedule", "hour", nullptr, "", "bad_request|invalid integer|hour: "},
      {"tarvex.sms_list", "limit", nullptr, "0", "bad_request|out of range|limit: 0"},
      {"bandix.limit_default_set", "wan_rx_rate_limit", nullptr, "1099511627776", "= #1099511627776"},
      {"bandix.limit_default_set", "wan_rx_rate_limit", nullptr, "1099511627777", "bad_request|out of range|wan_rx_rate_limit: 1099511627777"},
      // argHostname
      {"bandix.hostname_set", "hostname", nullptr, "", "= "},
      {"bandix.hostname_set", "hostname", nullptr, "tv-living.lan", "= tv-living.lan"},
      {"bandix.hostname_set", "hostname", nullptr, std::string(63, 'h'), "= " + std::string(63, 'h')},
      {"bandix.hostname_set", "hostname", nullptr, std::string(64, 'h'), "bad_request|invalid hostname|hostname: " + std::string(60, 'h') + "\u2026"},
      {"bandix.hostname_set", "hostname", nullptr, "-tv", "bad_request|invalid hostname|hostname: -tv"},
      {"bandix.hostname_set", "hostname", nullptr, "tv;reboot", "bad_request|invalid hostname|hostname: tv;reboot"},
      // argModemSection
      {"tarvex.dial", "config_section", nullptr, "cpe_2", "= cpe_2"},
      {"tarvex.dial", "config_section", nullptr, "modem-1", "bad_request|invalid config_section|config_section: modem-1"},
      {"tarvex.dial", "config_section", nullptr, "../modem1", "bad_request|invalid config_section|config_section: ../modem1"},
      {"tarvex.dial", "config_section", nullptr, "ghost", "bad_request|unknown modem section|config_section: ghost"},
      // argEnum
      {"tarvex.set_usb_mode", "mode", nullptr, "mbim", "= mbim"},
      {"tarvex.set_usb_mode", "mode", nullptr, "MBIM", "bad_request|value not allowed|mode: MBIM"},
      {"tarvex.set_usb_mode", "mode", nullptr, std::string(100, 'q'), "bad_request|value not allowed|mode: " + std::string(60, 'q') + "\u2026"},
      {"tarvex.set_usb_mode", "mode", nullptr, std::string(59, 'q') + "\u00e9\u00e9", "bad_request|value not allowed|mode: " + std::string(59, 'q') + "\u2026"},
      {"luci.set_password", "username", nullptr, "admin", "bad_request|value not allowed|username: admin"},
      // argLabel (at most 64)
      {"tarvex.set_lockband", "params", "lock_band", "1,3,7.a_b-c", "= 1,3,7.a_b-c"},
      {"tarvex.set_lockband", "params", "lock_band", std::string(64, '1'), "= " + std::string(64, '1')},
      {"tarvex.set_lockband", "params", "lock_band", std::string(65, '1'), "bad_request|invalid value|lock_band: " + std::string(60, '1') + "\u2026"},
      {"tarvex.set_lockband", "params", "lock_band", "", "bad_request|invalid value|lock_band: "},
      {"tarvex.set_lockband", "params", "lock_band", "1 3", "bad_request|invalid value|lock_band: 1 3"},
      // argATCommand
      {"tarvex.send_at", "params", "at", "AT+QENG=\"servingcell\"", "= AT+QENG=\"servingcell\""},
      {"tarvex.send_at", "params", "at", at240, "= " + at240},
      {"tarvex.send_at", "params", "at", at240 + "A", "bad_request|invalid AT command|at: " + at240.substr(0, 60) + "\u2026"},
      {"tarvex.send_at", "params", "at", "ATI;reboot", "bad_request|invalid AT command|at: ATI;reboot"},
      {"tarvex.send_at", "params", "at", "ATI\r\nAT+CFUN=0", "bad_request|invalid AT command|at: ATI\r\nAT+CFUN=0"},
      {"tarvex.send_at", "params", "at", "ati", "bad_request|invalid AT command|at: ati"},
      // argTTYPort, for modem1
      {"tarvex.send_at", "params", "port", "/dev/ttyUSB3", "= /dev/ttyUSB3"},
      {"tarvex.send_at", "params", "port", "/dev/ttyUSB9", "bad_request|port not available on this modem|port: /dev/ttyUSB9"},
      {"tarvex.send_at", "params", "port", "/dev/../etc/shadow", "bad_request|invalid port|port: /dev/../etc/shadow"},
      {"tarvex.send_at", "params", "port", "/dev/./ttyUSB3", "bad_request|invalid port|port: /dev/./ttyUSB3"},
      {"tarvex.send_at", "params", "port", "/etc/passwd", "bad_request|invalid port|port: /etc/passwd"},
      {"tarvex.send_at", "params", "port", "/dev/tty USB2", "bad_request|invalid port|port: /dev/tty USB2"},
      // argPhone, argText, argPassword: the value never shows
      {"tarvex.sms_send", "recipient", nullptr, "+4915550100", "= +4915550100"},
      {"tarvex.sms_send", "recipient", nullptr, "12", "bad_request|invalid phone number|recipient"},
      {"tarvex.sms_send", "recipient", nullptr, "+49 1555", "bad_request|invalid phone number|recipient"},
      {"tarvex.sms_send", "content", nullptr, "line 1\nline\t2", "= line 1\nline\t2"},
      {"tarvex.sms_send", "content", nullptr, e480, "= " + e480},
      {"tarvex.sms_send", "content", nullptr, e480 + "x", "bad_request|invalid text|content"},
      {"tarvex.sms_send", "content", nullptr, "", "bad_request|invalid text|content"},
      {"tarvex.sms_send", "content", nullptr, "bell\x07", "bad_request|invalid text|content"},
      {"tarvex.sms_send", "content", nullptr, "cr\r", "bad_request|invalid text|content"},
      {"luci.set_password", "password", nullptr, "s3cret pass\u00e9", "= s3cret pass\u00e9"},
      {"luci.set_password", "password", nullptr, std::string(128, 'p'), "= " + std::string(128, 'p')},
      {"luci.set_password", "password", nullptr, std::string(129, 'p'), "bad_request|invalid password|password"},
      {"luci.set_password", "password", nullptr, "", "bad_request|invalid password|password"},
      {"luci.set_password", "password", nullptr, "tab\there", "bad_request|invalid password|password"},
      {"luci.set_password", "password", nullptr, "del\x7f", "bad_request|invalid password|password"},
      // argDigits
      {"tarvex.set_imei", "imei", nullptr, "490154203237518", "= 490154203237518"},
      {"tarvex.set_imei", "imei", nullptr, "49015420323751", "bad_request|invalid length|imei: 49015420323751"},
      {"tarvex.set_imei", "imei", nullptr, "49015420323751x", "bad_request|invalid digits|imei: 49015420323751x"},
      // argIndexList
      {"tarvex.delete_sms", "index", nullptr, "0 12 999", "= 0 12 999"},
      {"tarvex.delete_sms", "index", nullptr, idx20, "= " + idx20},
      {"tarvex.delete_sms", "index", nullptr, idx20 + " 3", "bad_request|invalid index list|index: " + idx20 + " 3"},
      {"tarvex.delete_sms", "index", nullptr, "1,2", "bad_request|invalid index list|index: 1,2"},
      {"tarvex.delete_sms", "index", nullptr, "1000", "bad_request|invalid index list|index: 1000"},
      {"tarvex.delete_sms", "index", nullptr, " 1", "bad_request|invalid index list|index:  1"},
      // argParams
      {"tarvex.send_at", "params", nullptr, R"({"at":"ATI","port":"/dev/ttyUSB2"})", "= {at:ATI,port:/dev/ttyUSB2}"},
      {"tarvex.send_at", "params", nullptr, R"({"at":"ATI"})", "= {at:ATI}"},
      {"tarvex.send_at", "params", nullptr, "{}", "bad_request|invalid params object|params: {}"},
      {"tarvex.send_at", "params", nullptr, "[]", "bad_request|invalid params object|params: []"},
      {"tarvex.send_at", "params", nullptr, "ATI", "bad_request|invalid params object|params: ATI"},
      {"tarvex.send_at", "params", nullptr, R"({"at":"ATI","cmd":"x"})", "forbidden_action|unknown params key|cmd"},
      {"tarvex.send_at", "params", nullptr, R"({"at":["ATI"]})", R"(bad_request|invalid params value|params: {"at":["ATI"]})"},
      {"tarvex.send_at", "params", nullptr, R"({"at":"ATI;x"})", "bad_request|invalid AT command|at: ATI;x"},
      {"tarvex.send_at", "params", nullptr, R"({"port":"/dev/ttyUSB0"})", "bad_request|port not available on this modem|port: /dev/ttyUSB0"},
      {"tarvex.reboot", "params", nullptr, R"({"method":5})", "bad_request|value not allowed|method: 5"},
      {"tarvex.send_sms", "params", nullptr, R"({"phone_number":"+15550100","message_content":"hi"})", "= {message_content:hi,phone_number:+15550100}"},
      {"tarvex.send_sms", "params", nullptr, R"({"phone_number":"+15550100","message_content":null})", "bad_request|invalid params value|params"},
      {"tarvex.send_sms", "params", nullptr, R"({"phone_number":"+1555 0100"})", "bad_request|invalid phone number|phone_number"},
      {"tarvex.send_sms", "params", nullptr, R"(["+15550100"])", "bad_request|invalid params object|params"},
      // argParamsList
      {"tarvex.set_network_prefer", "params", nullptr, R"(["4G","5G"])", "= [4G,5G]"},
      {"tarvex.set_network_prefer", "params", nullptr, "[]", "bad_request|invalid params array|params: []"},
      {"tarvex.set_network_prefer", "params", nullptr, R"(["4G","4G","4G","4G","4G","4G","4G","4G","4G"])", R"(bad_request|invalid params array|params: ["4G","4G","4G","4G","4G","4G","4G","4G","4G"])"},
      {"tarvex.set_network_prefer", "params", nullptr, R"(["4G",5])", R"(bad_request|invalid params array|params: ["4G",5])"},
      {"tarvex.set_network_prefer", "params", nullptr, R"({"a":"4G"})", R"(bad_request|invalid params array|params: {"a":"4G"})"},
      {"tarvex.set_network_prefer", "params", nullptr, R"(["4G","6G"])", "bad_request|value not allowed|params: 6G"},
      // argInitScript
      {"luci.init_action", "name", nullptr, "network", "= network"},
      {"luci.init_action", "name", nullptr, "a..b", "bad_request|invalid init script name|name: a..b"},
      {"luci.init_action", "name", nullptr, "../x", "bad_request|invalid init script name|name: ../x"},
      {"luci.init_action", "name", nullptr, "-x", "bad_request|invalid init script name|name: -x"},
      {"luci.init_action", "name", nullptr, "x;reboot", "bad_request|invalid init script name|name: x;reboot"},
  };
  // One manager serves all cases: its two sections decide the config_section cases and its two
  // ports the port cases.
  Manager m = inventory();
  for (const auto& c : cases) {
    const field& f = fieldOf(c.action, c.arg, c.sub);
    // The name passed in is what appears in the detail, hence "lock_band: 1 3" for a member and
    // "mac: aa:bb:cc:dd:ee" for a plain argument.
    std::string name = c.sub ? c.sub : c.arg;
    // The section modem1 is passed for each case; a port is checked against the ports reported for
    // it.
    EXPECT_EQ(show(m.validateValue(name, f, c.value, "modem1")), c.want)
        << c.action << " " << name << " " << c.value;
  }
}

// The two lookups fail in opposite ways. Without a section list nothing is accepted, whereas
// without a port list the check falls back to the form of the path.
TEST(ValidateValue, InventoryLookups) {
  const field& section = fieldOf("tarvex.dial", "config_section");
  const std::string unavailable = "data_unavailable|tarvex unavailable|";
  // An empty list counts as unavailable. Were it treated as a normal list, modem1 would be refused
  // as an unknown section, which would blame the caller.
  EXPECT_EQ(show(inventory({}).validateValue("config_section", section, "modem1", "")), unavailable);
  Manager failing = inventory();
  // The text of this error must not reach the caller: the expected detail is empty and "exit
  // status 1" is gone.
  failing.ModemSections = [] {
    return Result<Strings>{.value = {}, .err = envelope::E("data_unavailable", "exit status 1")};
  };
  EXPECT_EQ(show(failing.validateValue("config_section", section, "modem1", "")), unavailable);
  // A manager with no lookup assigned gives the same answer, so an empty function must be tested
  // for before it is called.
  EXPECT_EQ(show(Manager{}.validateValue("config_section", section, "modem1", "")), unavailable);

  // A port lookup that fails or lists nothing lets a well-formed path pass;
  // so does a call without a known modem section.
  const field& port = fieldOf("tarvex.send_at", "params", "port");
  Manager noPorts = inventory();
  noPorts.TTYPorts = [](const std::string&) {
    return Result<Strings>{.value = {}, .err = envelope::E("data_unavailable", "timed out")};
  };
  // With a working list this port is refused as not available on this modem; here it passes
  // because there is nothing to compare it with.
  EXPECT_EQ(show(noPorts.validateValue("port", port, "/dev/ttyUSB9", "modem1")), "= /dev/ttyUSB9");
  // The lookup succeeds but lists nothing, which has the same effect as a failed one.
  EXPECT_EQ(show(inventory({"modem1"}, {}).validateValue("port", port, "/dev/ttyUSB9", "modem1")),
            "= /dev/ttyUSB9");
  // This inventory does list ports, and ttyUSB9 is not among them. The empty section is what skips
  // the comparison.
  EXPECT_EQ(show(inventory().validateValue("port", port, "/dev/ttyUSB9", "")), "= /dev/ttyUSB9");
  // The check of the form does not depend on the lookup, so a path with dot segments is refused
  // even when no ports are known.
  EXPECT_EQ(show(noPorts.validateValue("port", port, "/dev/../etc/shadow", "modem1")),
            "bad_request|invalid port|port: /dev/../etc/shadow");
}

// Validates a whole map against the default inventory and prints the accepted values as name=value
// pairs separated by spaces. The action must be in the table.
std::string validated(const char* action, std::map<std::string, std::string> args) {
  auto r = inventory().validate(*findEntry(action), args);
  if (!r.ok()) return r.err->Code + "|" + r.err->Message + "|" + r.err->Detail;
  std::string out;
  // Prints what validation returned and not what was passed in, so an argument that was added,
  // dropped or changed would alter the text.
  for (const auto& [k, v] : r.value) out += (out.empty() ? "" : " ") + k + "=" + show(v);
  return out;
}

TEST(Validate, ArgumentsOfTheEntry) {
  const std::string s = "config_section";
  // The detail of a missing argument is its name alone, as there is no value to show.
  EXPECT_EQ(validated("tarvex.dial", {}), "bad_request|missing argument|config_section");
  EXPECT_EQ(validated("tarvex.dial", {{s, "modem1"}, {"force", "1"}}),
            "forbidden_action|unknown argument|force");
  // An unknown argument is found before a missing one.
  EXPECT_EQ(validated("tarvex.dial", {{"force", "1"}}), "forbidden_action|unknown argument|force");
  // The accepted form of the same action: one required argument and nothing else.
  EXPECT_EQ(validated("tarvex.dial", {{s, "modem1"}}), "config_section=modem1");
  // Both id and index are required by this action, so giving one of them is not enough.
  EXPECT_EQ(validated("tarvex.sms_delete", {{s, "modem1"}, {"id", "1"}}),
            "bad_request|missing argument|index");
  EXPECT_EQ(validated("tarvex.sms_delete", {{s, "modem1"}, {"id", "1 2"}, {"index", "3"}}),
            "config_section=modem1 id=1 2 index=3");
  // limit and offset are optional. Left out, they are absent from the result and no default is
  // filled in.
  EXPECT_EQ(validated("tarvex.sms_list", {{s, "modem1"}}), "config_section=modem1");
  // Optional arguments are independent of each other: mem3 is accepted although mem2 is missing.
  EXPECT_EQ(validated("tarvex.sms_storage_set", {{s, "modem1"}, {"mem1", "SM"}, {"mem3", "ME"}}),
            "config_section=modem1 mem1=SM mem3=ME");
  EXPECT_EQ(validated("luci.set_password", {{"password", "pw"}, {"username", "root"}}),
            "password=pw username=root");
  // An action without payload declares no arguments, so even a section that exists is refused as
  // unknown.
  EXPECT_EQ(validated("tarvex.tty_ports", {{s, "modem1"}}),
            "forbidden_action|unknown argument|config_section");
  // Success with no values also prints as an empty string, which differs from a refusal because
  // those contain bars.
  EXPECT_EQ(validated("luci.leds", {}), "");
  // The section is checked before the arguments that depend on it.
  EXPECT_EQ(validated("tarvex.send_at", {{s, "ghost"}, {"params", "{}"}}),
            "bad_request|unknown modem section|config_section: ghost");
}

}  // namespace
}  // namespace orvapi::ubusfwd
