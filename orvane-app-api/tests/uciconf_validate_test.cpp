#include <gtest/gtest.h>

#include <orv/json.h>

#include "uciconf/registry.h"
#include "uciconf/validate.h"

namespace orvapi::uciconf {
namespace {

const optionSpec& opt(const char* config, const char* section, const char* option) {
  const optionSpec* o = lookupOption(*lookupConfig(config), section, option);
  if (!o) throw std::runtime_error(std::string("no option ") + option);
  return *o;
}

Value J(const char* text) { return *orv::json::parse(text); }

// The outcome in one line: "= <normalised JSON>" or "! message | detail".
std::string outcome(const optionSpec& spec, const Value& v) {
  auto r = validateValue(spec, v);
  if (r.ok()) return "= " + r.value.dump();
  EXPECT_EQ(r.err->Code, "bad_request");
  return "! " + r.err->Message + (r.err->Detail.empty() ? "" : " | " + r.err->Detail);
}

struct Case {
  const optionSpec& spec;
  std::string json;
  std::string want;
};

TEST(UciconfValidate, KindsAndMessages) {
  const auto& hostname = opt("system", "@system[0]", "hostname");    // hostnameRe
  const auto& description = opt("system", "@system[0]", "description");  // max 64
  const auto& ssid = opt("wireless", "@wifi-iface[0]", "ssid");
  const auto& key = opt("wireless", "@wifi-iface[0]", "key");  // sensitive
  const auto& proto = opt("network", "wan", "proto");
  const auto& flag = opt("network", "lan", "disabled");
  const auto& assign = opt("network", "lan", "ip6assign");  // uint 0..64
  const auto& ip = opt("network", "lan", "ipaddr");
  const auto& mask = opt("network", "lan", "netmask");
  const auto& dns = opt("network", "wan", "dns");  // addrlist
  const auto& lease = opt("dhcp", "@dhcp[0]", "leasetime");
  const auto& nets = opt("firewall", "@zone[0]", "network");  // namelist
  const auto& ports = opt("firewall", "@rule[0]", "dest_port");

  const std::string s64(64, 'a'), s65(65, 'a'), item65(65, 'n');
  std::string many;
  for (int i = 0; i < 17; i++) many += "p" + std::to_string(i) + " ";
  const std::string ports17 = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17";

  const std::vector<Case> cases = {
      // strings: length, charset, the placeholder
      {description, "\"" + s64 + "\"", "= \"" + s64 + "\""},
      {description, "\"" + s65 + "\"", "! string too long | " + s65},
      {hostname, "\"Kestrel-R7\"", "= \"Kestrel-R7\""},
      {hostname, "\"-lead\"", "! string rejected by charset | -lead"},
      {hostname, "\"ok\\n\"", "! string rejected by charset | ok\n"},
      {hostname, "5", "! invalid string | 5"},
      {description, "\"two\\nlines\"", "! string rejected by charset | two\nlines"},
      {description, "\"__masked__\"", "! masked placeholder rejected | __masked__"},
      {description, "\"__masked__x\"", "= \"__masked__x\""},
      {description, "\"__MASKED__\"", "= \"__MASKED__\""},
      {ssid, "\"tab\\there\"", "! string rejected by charset | tab\there"},
      {key, "\"__masked__\"", "! masked placeholder rejected"},  // secrets: no detail
      {key, "\"short77\"", "! string rejected by charset"},
      {key, "\"eight888\"", "= \"eight888\""},
      // enum
      {proto, "\"pppoe\"", "= \"pppoe\""},
      {proto, "\"PPPOE\"", "! value not allowed | PPPOE"},
      {proto, "true", "! invalid enum | true"},
      // bool
      {flag, "true", "= 1"},
      {flag, "\"false\"", "= 0"},
      {flag, "\"True\"", "! invalid bool | True"},
      {flag, "\"yes\"", "! invalid bool | yes"},
      {flag, "1", "! invalid bool | 1"},
      // uint
      {assign, "5.0", "= 5"},
      {assign, "5.5", "! invalid integer | 5.5"},
      {assign, "-1", "! invalid integer | -1"},
      {assign, "\"-1\"", "! invalid integer | -1"},
      {assign, "\"12abc\"", "= 12"},
      {assign, "\"  7\"", "= 7"},
      {assign, "65", "! out of range | 65"},
      {assign, "1e6", "! out of range | 1e+06"},
      {assign, "null", "! invalid integer | <nil>"},
      // ipv4 and netmask
      {mask, "\"255.255.0.255\"", "= \"255.255.0.255\""},
      {mask, "\"::ffff:255.255.255.0\"", "= \"::ffff:255.255.255.0\""},
      {mask, "\"255.255.255.256\"", "! invalid netmask | 255.255.255.256"},
      {mask, "\"\"", "! invalid netmask"},
      {mask, "\"ffff::\"", "! invalid netmask | ffff::"},
      {ip, "\"0.0.0.0\"", "= \"0.0.0.0\""},
      {ip, "\"192.168.001.001\"", "! invalid IPv4 | 192.168.001.001"},
      {ip, "\"fe80::1\"", "! invalid IPv4 | fe80::1"},
      // lists
      {dns, "\"192.0.2.1 2001:db8::1 dns.example\"",
       "= [\"192.0.2.1\",\"2001:db8::1\",\"dns.example\"]"},
      {dns, "\"bad_name\"", "! invalid list item | bad_name"},
      {nets, "\"lan wan\"", "= [\"lan\",\"wan\"]"},
      {nets, "\" [\\\"lan\\\", \\\"wan\\\"] \"", "= [\"lan\",\"wan\"]"},
      {nets, "\"\"", "= []"},
      {nets, "[]", "= []"},
      {nets, "[\"lan\", 1]", "! invalid list item"},
      {nets, "\"[lan\"", "! invalid list"},
      {nets, "7", "! invalid list"},
      {nets, "null", "! invalid list"},
      {nets, "\"" + many + "\"", "! too many list items"},
      {nets, "[\"" + item65 + "\"]", "! list item too long"},
      {nets, "[\"a;b\"]", "! invalid list item | [a;b]"},
      // leasetime
      {lease, "\"12h\"", "= \"12h\""},
      {lease, "\"999999m\"", "= \"999999m\""},
      {lease, "\"infinite\"", "= \"infinite\""},
      {lease, "\"1w\"", "! invalid leasetime | 1w"},
      {lease, "\"1234567s\"", "! invalid leasetime | 1234567s"},
      {lease, "\"12 h\"", "! invalid leasetime | 12 h"},
      {lease, "\"12H\"", "! invalid leasetime | 12H"},
      // portlist
      {ports, "\"22\"", "= \"22\""},
      {ports, "\" 1000-2000   3000 \"", "= \"1000-2000 3000\""},
      {ports, "\"80\\t 443\"", "= \"80 443\""},
      {ports, "\"0\"", "! invalid port | 0"},
      {ports, "\"65536\"", "! invalid port | 65536"},
      {ports, "\"-80\"", "! invalid port | -80"},
      {ports, "\"2000-1000\"", "! invalid port range | 2000-1000"},
      {ports, "\"1-2-3\"", "! invalid port range | 1-2-3"},
      {ports, "\"80-\"", "! invalid port range | 80-"},
      {ports, "\"  \"", "! invalid port list |   "},
      {ports, "\"" + ports17 + "\"", "! invalid port list | " + ports17},
      {ports, "80", "! invalid port list | 80"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.spec, J(c.json.c_str())), c.want) << c.json;

  // A detail echoes at most 120 bytes of what was sent.
  std::string huge(5000, 'x');
  EXPECT_EQ(outcome(description, Value(huge)), "! string too long | " + huge.substr(0, 120) + "…");
}

TEST(UciconfValidate, UnknownKindIsAString) {
  optionSpec odd;
  odd.Kind = static_cast<valKind>(42);
  odd.MaxLen = 3;
  EXPECT_EQ(outcome(odd, J("\"abc\"")), "= \"abc\"");
  EXPECT_EQ(outcome(odd, J("\"abcd\"")), "! string too long | abcd");
}

TEST(UciconfValidate, DetailIsTheDefaultTextForm) {
  struct {
    const char* json;
    const char* text;
  } cases[] = {
      {"\"as is\"", "as is"},   {"false", "false"},        {"null", "<nil>"},
      {"1000000", "1e+06"},     {"123456", "123456"},      {"1234567.5", "1.2345675e+06"},
      {"0.5", "0.5"},           {"0.00001", "1e-05"},      {"-2.25", "-2.25"},
      {"[\"a\", 1, true]", "[a 1 true]"},
      {"{\"b\": [1], \"a\": \"x\"}", "map[a:x b:[1]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultText(J(c.json)), c.text) << c.json;
}

TEST(UciconfValidate, MaskingShowsOnlyThatASecretIsSet) {
  const auto& key = opt("wireless", "@wifi-iface[0]", "key");
  const auto& ssid = opt("wireless", "@wifi-iface[0]", "ssid");
  EXPECT_EQ(maskIfSensitive(key, J("\"s3cret-key\"")), J("\"__masked__\""));
  EXPECT_EQ(maskIfSensitive(key, J("[\"a\", \"b\"]")), J("[\"__masked__\"]"));
  EXPECT_EQ(maskIfSensitive(key, J("\"\"")), J("\"\""));
  EXPECT_EQ(maskIfSensitive(key, J("[]")), J("[]"));
  EXPECT_EQ(maskIfSensitive(key, J("null")), J("null"));
  EXPECT_EQ(maskIfSensitive(ssid, J("\"visible\"")), J("\"visible\""));
}

}  // namespace
}  // namespace orvapi::uciconf
