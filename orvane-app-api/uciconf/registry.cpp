/*
 * Holds the table of UCI configs, sections and options that the API accepts, with the rule for
 * each option's value, and the lookups over it. build() writes the table once from small spec
 * helpers, and registry() keeps it for the life of the process. A caller starts with lookupConfig
 * to get a config's section map, then passes that map to lookupSection, lookupOption or
 * lookupSectionByType. The lookups return pointers into the constant table, or null for a name
 * that is not registered. Patterns are shared by address between the specs and are compiled when
 * first matched.
 */
#include "uciconf/registry.h"

#include <initializer_list>
#include <utility>

#include <re2/re2.h>

namespace orvapi::uciconf {

namespace {

// One rule and the options that share it, as the table is written.
struct Group {
  optionSpec spec;
  // The list's backing array is a temporary that lives until the end of the full expression in
  // build(). section() copies the names before that, so a Group must not be stored for later.
  std::initializer_list<const char*> names;
};

// Keeps the pattern's address and not a copy, so the pattern must outlive the table; those from
// patterns() do. MaxLen stays 0 where the table gives no length.
optionSpec str(int maxLen = 0, const re2::LazyRE2* re = nullptr) {
  return optionSpec{.Kind = kindString, .MaxLen = maxLen, .Pattern = re};
}
// Lets the table put the pattern first: str(p.identRe, 16) sets a pattern and a length, str(64)
// above a length without a pattern.
optionSpec str(const re2::LazyRE2& re, int maxLen = 0) { return str(maxLen, &re); }
optionSpec oneOf(std::initializer_list<const char*> allowed) {
  optionSpec s{.Kind = kindEnum};
  // Copies each literal into the spec, since the initializer list is gone once the call's
  // expression ends.
  for (const char* a : allowed) s.Allowed.emplace_back(a);
  return s;
}
optionSpec uintTo(uint64_t max) { return optionSpec{.Kind = kindUint, .Min = 0, .Max = max}; }
optionSpec kind(valKind k) { return optionSpec{.Kind = k}; }
// Takes the spec by value and returns the changed copy, so it can wrap another helper, as in
// sensitive(str(128)). The mark is what makes maskChanges hide staged values of the option.
optionSpec sensitive(optionSpec s) {
  s.Sensitive = true;
  return s;
}
// Marks an option that Manager::Add insists on. Manager::Write sets a single option and does not
// look at this mark.
optionSpec required(optionSpec s) {
  s.Required = true;
  return s;
}

// Flattens the groups into one map from option name to spec, each name with its own copy of the
// rule. emplace keeps the first entry, so a name listed in two groups of one section would
// silently keep the earlier rule.
sectionSpec section(const char* type, bool deletable, std::initializer_list<Group> groups) {
  sectionSpec s{.Type = type, .Options = {}, .Deletable = deletable};
  for (const auto& g : groups)
    for (const char* n : g.names) s.Options.emplace(n, g.spec);
  return s;
}

// Names for the bool argument of section(), so that a table line shows whether Manager::Delete may
// remove such a section.
constexpr bool kDeletable = true;
constexpr bool kFixed = false;

std::vector<configEntry> build() {
  const Patterns& p = patterns();
  // Rules used several times are built once here; a Group copies the spec, so sharing them ties no
  // options together.
  const optionSpec ipv4 = kind(kindIPv4), netmask = kind(kindNetmask), flag = kind(kindBool);
  const optionSpec verdict = oneOf({"ACCEPT", "REJECT", "DROP"});
  const optionSpec family = oneOf({"any", "ipv4", "ipv6"});
  const optionSpec onOff = oneOf({"on", "off"});

  // A key without '@' is the name of one section; a key with '@' covers the sections of that type.
  // The text after '@' must equal the type given to section(), because lookupSection compares the
  // key while lookupSectionByType compares Type. Keys need to be unique only within their config:
  // "@rule" occurs in both network and firewall, with different options.
  std::vector<configEntry> r;
  // Interfaces are listed by name, so other interface sections, such as "loopback", are not
  // registered. The two differ: "dns" and "password" exist for "wan" but not for "lan". A new
  // route must bring "target"; a new rule has no required option.
  r.push_back({"network",
               {
                   {"lan", section("interface", kFixed,
                                   {{ipv4, {"ipaddr", "gateway"}},
                                    {netmask, {"netmask"}},
                                    {kind(kindAddrList), {"ip6addr"}},
                                    {uintTo(64), {"ip6assign"}},
                                    {flag, {"disabled"}},
                                    {oneOf({"static", "dhcp", "none"}), {"proto"}},
                                    {str(p.identRe), {"device"}}})},
                   {"wan", section("interface", kFixed,
                                   {{ipv4, {"ipaddr", "gateway"}},
                                    {netmask, {"netmask"}},
                                    {kind(kindAddrList), {"dns"}},
                                    {sensitive(str(128)), {"password"}},
                                    {flag, {"disabled", "auto"}},
                                    {oneOf({"dhcp", "static", "pppoe", "none"}), {"proto"}},
                                    {str(p.identRe), {"username", "device"}}})},
                   {"@route", section("route", kDeletable,
                                      {{netmask, {"netmask"}},
                                       {ipv4, {"gateway", "source"}},
                                       {uintTo(65535), {"metric"}},
                                       {flag, {"onlink", "disabled"}},
                                       {str(p.identRe), {"interface"}},
                                       {required(str(p.addrRe)), {"target"}},
                                       {str(p.identRe, 16), {"table"}}})},
                   {"@rule", section("rule", kDeletable,
                                     {{uintTo(65535), {"priority"}},
                                      {flag, {"disabled"}},
                                      {str(p.identRe), {"in", "out"}},
                                      {str(p.addrRe), {"src", "dest"}},
                                      {str(p.identRe, 16), {"lookup"}}})},
               }});
  // Both section types are fixed, so radios and networks can be changed but not deleted. "channel"
  // is a pattern and not a number because "auto" is allowed beside digits: "auto" and "36" match,
  // "36a" does not. "key" is sensitive and is masked in reads and change lists.
  r.push_back({"wireless",
               {
                   {"@wifi-device",
                    section("wifi-device", kFixed,
                            {{flag, {"disabled"}},
                             {uintTo(30), {"txpower"}},
                             {uintTo(100000), {"distance"}},
                             {str(p.channelRe), {"channel"}},
                             {oneOf({"HT20", "HT40", "VHT20", "VHT40", "VHT80", "VHT160", "HE20",
                                     "HE40", "HE80", "HE160", "NOHT"}),
                              {"htmode"}},
                             {str(p.countryRe), {"country"}},
                             {oneOf({"2g", "5g", "6g"}), {"band"}},
                             {oneOf({"0", "1", "2", "3", "4"}), {"cell_density"}}})},
                   {"@wifi-iface",
                    section("wifi-iface", kFixed,
                            {{flag, {"hidden", "isolate", "disabled", "wmm"}},
                             {kind(kindNameList), {"network"}},
                             {str(p.ssidRe), {"ssid"}},
                             {oneOf({"none", "psk", "psk2", "psk-mixed", "sae", "sae-mixed", "wpa",
                                     "wpa2", "wpa-mixed"}),
                              {"encryption"}},
                             {sensitive(str(p.wpaKeyRe)), {"key"}},
                             {oneOf({"ap", "sta", "mesh", "adhoc", "monitor"}), {"mode"}}})},
               }});
  // Only "host" entries can be deleted, and a new one needs "mac". "ra_management" lists its
  // digits as an enum, so its choices are fixed texts and not a numeric range.
  r.push_back({"dhcp",
               {
                   {"@dnsmasq", section("dnsmasq", kFixed,
                                        {{str(64), {"local"}},
                                         {flag,
                                          {"domainneeded", "boguspriv", "authoritative",
                                           "localservice", "rebind_protection", "expandhosts",
                                           "logqueries"}},
                                         {uintTo(100000), {"cachesize"}},
                                         {str(p.hostnameRe), {"domain"}}})},
                   {"@dhcp", section("dhcp", kFixed,
                                     {{uintTo(65535), {"start", "limit"}},
                                      {kind(kindLeaseTime), {"leasetime"}},
                                      {flag, {"ignore", "dynamicdhcp", "force", "master",
                                              "dns_service"}},
                                      {oneOf({"disabled", "server", "relay", "hybrid"}),
                                       {"ra", "dhcpv6"}},
                                      {oneOf({"0", "1", "2"}), {"ra_management"}}})},
                   {"@host", section("host", kDeletable,
                                     {{ipv4, {"ip"}},
                                      {flag, {"dns"}},
                                      {kind(kindLeaseTime), {"leasetime"}},
                                      {str(p.hostnameRe), {"name"}},
                                      {required(str(p.macRe)), {"mac"}},
                                      {str(p.identRe, 64), {"duid"}}})},
               }});
  // "system" is fixed, while "led" entries can be deleted and need a "name" when added. "log_ip"
  // carries both a pattern and a length.
  r.push_back({"system",
               {
                   {"@system", section("system", kFixed,
                                       {{str(64), {"description", "timezone", "zonename"}},
                                        {uintTo(4096), {"log_size"}},
                                        {uintTo(8), {"conloglevel", "cronloglevel"}},
                                        {flag, {"ttylogin"}},
                                        {uintTo(65535), {"log_port"}},
                                        {str(p.hostnameRe), {"hostname"}},
                                        {oneOf({"udp", "tcp"}), {"log_proto"}},
                                        {str(p.ipTextRe, 64), {"log_ip"}}})},
                   {"@led", section("led", kDeletable,
                                    {{required(str(64)), {"name"}},
                                     {str(64), {"dev"}},
                                     {str(128), {"sysfs"}},
                                     {str(32), {"trigger"}},
                                     {flag, {"default"}},
                                     {uintTo(10000), {"interval", "delayon", "delayoff"}}})},
               }});
  // The target lists differ on purpose of use: "rule" takes "MARK", "redirect" takes "DNAT" and
  // "SNAT", and the shared verdict for default policies takes neither. A new zone needs "name",
  // and a new forwarding needs both "src" and "dest".
  r.push_back({"firewall",
               {
                   {"@defaults", section("defaults", kFixed,
                                         {{flag,
                                           {"syn_flood", "synflood_protect", "drop_invalid",
                                            "fullcone", "fullcone6", "flow_offloading",
                                            "flow_offloading_hw"}},
                                          {verdict, {"input", "output", "forward"}}})},
                   {"@zone", section("zone", kDeletable,
                                     {{kind(kindNameList), {"network"}},
                                      {str(64), {"device"}},
                                      {flag, {"masq", "masq6", "mtu_fix", "conntrack", "enabled",
                                              "log"}},
                                      {required(str(p.identRe)), {"name"}},
                                      {verdict, {"input", "output", "forward"}},
                                      {family, {"family"}}})},
                   {"@forwarding", section("forwarding", kDeletable,
                                           {{flag, {"enabled"}},
                                            {required(str(p.identRe)), {"src", "dest"}}})},
                   {"@rule", section("rule", kDeletable,
                                     {{str(64), {"name"}},
                                      {flag, {"enabled", "log"}},
                                      {kind(kindNameList), {"proto", "icmp_type"}},
                                      {kind(kindPortList), {"src_port", "dest_port"}},
                                      {str(256), {"extra"}},
                                      {str(p.identRe), {"src", "dest"}},
                                      {str(p.addrRe, 128), {"src_ip", "dest_ip"}},
                                      {oneOf({"ACCEPT", "REJECT", "DROP", "MARK"}), {"target"}},
                                      {family, {"family"}}})},
                   {"@redirect", section("redirect", kDeletable,
                                         {{str(64), {"name"}},
                                          {flag, {"enabled", "reflection"}},
                                          {kind(kindPortList), {"src_dport", "dest_port"}},
                                          {kind(kindNameList), {"proto"}},
                                          {str(p.identRe), {"src", "dest"}},
                                          {str(p.addrRe, 128), {"src_ip", "dest_ip"}},
                                          {oneOf({"DNAT", "SNAT", "ACCEPT", "REJECT", "DROP"}),
                                           {"target"}},
                                          {family, {"family"}}})},
               }});
  // Option names are matched with their case, so "Port" is registered and "port" is not. "enable"
  // is a flag, while the authentication and forwarding switches are the texts "on" and "off".
  r.push_back({"dropbear",
               {
                   {"@dropbear", section("dropbear", kFixed,
                                         {{flag, {"enable"}},
                                          {uintTo(65535), {"Port"}},
                                          {uintTo(86400), {"IdleTimeout"}},
                                          {uintTo(10), {"MaxAuthTries"}},
                                          {str(128), {"BannerFile"}},
                                          {str(p.identRe), {"Interface", "DirectInterface"}},
                                          {onOff,
                                           {"PasswordAuth", "RootPasswordAuth", "GatewayPorts",
                                            "LocalPortForward", "RemotePortForward"}}})},
               }});
  // A new mount needs "target", but none of "device", "uuid" and "label" is demanded, since each
  // is another way to name the volume. A swap entry has just "device" for that, so there it is
  // required.
  r.push_back({"fstab",
               {
                   {"@global", section("global", kFixed,
                                       {{flag, {"anon_swap", "anon_mount", "auto_swap",
                                                "auto_mount", "check_fs"}},
                                        {uintTo(120), {"delay_root"}}})},
                   {"@mount", section("mount", kDeletable,
                                      {{required(str(128)), {"target"}},
                                       {str(128), {"device", "uuid", "label"}},
                                       {str(32), {"fstype"}},
                                       {str(256), {"options"}},
                                       {flag, {"enabled", "enabled_fsck"}}})},
                   {"@swap", section("swap", kDeletable,
                                     {{required(str(128)), {"device"}}, {flag, {"enabled"}}})},
               }});
  return r;
}

}  // namespace

// Returns one shared set. The patterns must be statics, because build() stores their addresses in
// specs that live as long as the process.
const Patterns& patterns() {
  // Each compiled on first use (thread-safe), kept for the life of the process.
  // LazyRE2 is an aggregate meant to be given its pattern alone; clang counts
  // the members it fills itself as missing initializers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  static const re2::LazyRE2 hostname = {"^[A-Za-z0-9][A-Za-z0-9.-]{0,62}$"},
                            mac = {"^([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}$"},
                            ssid = {"^[\\x20-\\x7e]{1,32}$"}, wpaKey = {"^[\\x20-\\x7e]{8,63}$"},
                            country = {"^[A-Z]{2}$"}, channel = {"^(auto|[0-9]{1,4})$"},
                            ident = {"^[A-Za-z0-9_.:-]{0,64}$"}, addr = {"^[A-Za-z0-9:./]{1,64}$"},
                            leaseTime = {"^([0-9]{1,6}[smhd]|infinite)$"},
                            ipText = {"^[0-9a-fA-F:.%]{2,45}$"};
#pragma GCC diagnostic pop
  // Lengths sit in the patterns: a hostname has 1 + 62 = 63 characters at most, an SSID 1 to 32
  // and a WPA key 8 to 63. ident also matches the empty text, while addr needs at least one
  // character. A MAC address is five "xx:" pairs and a sixth pair, so "aa:bb:cc:dd:ee:ff" matches.
  // A lease time needs its unit: "12h" and "infinite" match, "12" does not.
  static const Patterns p{
      .hostnameRe = hostname,
      .macRe = mac,
      .ssidRe = ssid,
      .wpaKeyRe = wpaKey,
      .countryRe = country,
      .channelRe = channel,
      .identRe = ident,
      .addrRe = addr,
      .leaseTimeRe = leaseTime,
      .ipTextRe = ipText,
  };
  return p;
}

// The whole text must match, not a part of it. Dereferencing re compiles the pattern on the first
// use. The piece is built from pointer and length, so text needs no terminating zero and is not
// copied.
bool matches(const re2::LazyRE2& re, std::string_view text) {
  return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *re);
}

const std::vector<configEntry>& registry() {
  // A local static is initialised once, even when several threads make the first call together.
  // The table is constant afterwards, so pointers that the lookups hand out stay valid and need no
  // lock.
  static const std::vector<configEntry> r = build();
  return r;
}

// Compares the exact name, case included. Null means that the config is not registered, and
// Manager refuses the request.
const SectionMap* lookupConfig(std::string_view name) {
  for (const auto& c : registry())
    if (c.Name == name) return &c.Sections;
  return nullptr;
}

const sectionSpec* lookupSection(const SectionMap& sections, std::string_view section,
                                 std::string_view sectionType) {
  // An exact key wins whatever the type is, so "lan" gets its own spec.
  if (auto it = sections.find(std::string(section)); it != sections.end()) return &it->second;
  for (const auto& [key, spec] : sections) {
    if (!key.starts_with('@')) continue;
    // With a known type only the type decides: a host section named "printer" has the type "host"
    // and takes "@host". With an empty type the name decides: "@host[2]" begins with "@host". The
    // prefix test is unambiguous only while no '@' key of a config begins with another such key,
    // as holds in the table now; keep that in mind when adding a type.
    if (!sectionType.empty() ? sectionType == std::string_view(key).substr(1)
                             : section.starts_with(key))
      return &spec;
  }
  return nullptr;
}

// Works from the names alone, without running a command for the type. A section is found by its
// exact key or as an "@type[N]" reference; a named section that is registered only through its
// type gives null here, although lookupSection finds it when told the type.
const optionSpec* lookupOption(const SectionMap& sections, std::string_view section,
                               std::string_view option) {
  const OptionMap* opts = nullptr;
  if (auto it = sections.find(std::string(section)); it != sections.end()) {
    // An exact key settles which options count. "dns" in "lan" gives null even though "wan" has
    // it, since no other section is tried.
    opts = &it->second.Options;
  } else {
    for (const auto& [key, spec] : sections) {
      if (key.starts_with('@') && section.starts_with(key)) {
        opts = &spec.Options;
        break;
      }
    }
  }
  // An unknown section and an unknown option both end in null, so the caller gives one refusal for
  // either.
  if (!opts) return nullptr;
  auto o = opts->find(std::string(option));
  return o == opts->end() ? nullptr : &o->second;
}

// Serves Manager::Add, where the new section has no name yet and the client gives only a type. It
// compares Type and not the key, so "host" is found without the '@'.
const sectionSpec* lookupSectionByType(const SectionMap& sections, std::string_view sectionType) {
  for (const auto& [key, spec] : sections)
    if (spec.Type == sectionType) return &spec;
  return nullptr;
}

}  // namespace orvapi::uciconf
