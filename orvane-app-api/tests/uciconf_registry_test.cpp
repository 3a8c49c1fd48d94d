/*
 * The registry is compared with a handwritten table by turning both into the same kind of map,
 * from "config key option" to a one-line description. fromWritten parses the table and describe
 * renders the live specs, so the two must agree on word order and spacing. A mismatch then shows
 * up as two readable strings under a key. The second test covers the lookup functions: which
 * section or option a name reaches, with and without a known type.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <re2/re2.h>

#include "uciconf/registry.h"

namespace orvapi::uciconf {
namespace {

// The table written out independently of the code: one line per section key
// ("config key type deletable|fixed"), then one line per rule with its
// options; "*" marks a sensitive option, "!" a required one.
constexpr const char* kWritten = R"(
network lan interface fixed
  ipv4: ipaddr gateway
  netmask: netmask
  addrlist: ip6addr
  uint 0..64: ip6assign
  bool: disabled
  enum static,dhcp,none: proto
  string identRe: device
network wan interface fixed
  ipv4: ipaddr gateway
  netmask: netmask
  addrlist: dns
  string max 128: password*
  bool: disabled auto
  enum dhcp,static,pppoe,none: proto
  string identRe: username device
network @route route deletable
  netmask: netmask
  ipv4: gateway source
  uint 0..65535: metric
  bool: onlink disabled
  string identRe: interface
  string addrRe: target!
  string identRe max 16: table
network @rule rule deletable
  uint 0..65535: priority
  bool: disabled
  string identRe: in out
  string addrRe: src dest
  string identRe max 16: lookup
wireless @wifi-device wifi-device fixed
  bool: disabled
  uint 0..30: txpower
  uint 0..100000: distance
  string channelRe: channel
  enum HT20,HT40,VHT20,VHT40,VHT80,VHT160,HE20,HE40,HE80,HE160,NOHT: htmode
  string countryRe: country
  enum 2g,5g,6g: band
  enum 0,1,2,3,4: cell_density
wireless @wifi-iface wifi-iface fixed
  bool: hidden isolate disabled wmm
  namelist: network
  string ssidRe: ssid
  enum none,psk,psk2,psk-mixed,sae,sae-mixed,wpa,wpa2,wpa-mixed: encryption
  string wpaKeyRe: key*
  enum ap,sta,mesh,adhoc,monitor: mode
dhcp @dnsmasq dnsmasq fixed
  string max 64: local
  bool: domainneeded boguspriv authoritative localservice rebind_protection expandhosts logqueries
  uint 0..100000: cachesize
  string hostnameRe: domain
dhcp @dhcp dhcp fixed
  uint 0..65535: start limit
  leasetime: leasetime
  bool: ignore dynamicdhcp force master dns_service
  enum disabled,server,relay,hybrid: ra dhcpv6
  enum 0,1,2: ra_management
dhcp @host host deletable
  ipv4: ip
  bool: dns
  leasetime: leasetime
  string hostnameRe: name
  string macRe: mac!
  string identRe max 64: duid
system @system system fixed
  string max 64: description timezone zonename
  uint 0..4096: log_size
  uint 0..8: conloglevel cronloglevel
  bool: ttylogin
  uint 0..65535: log_port
  string hostnameRe: hostname
  enum udp,tcp: log_proto
  string ipTextRe max 64: log_ip
system @led led deletable
  string max 64: name! dev
  string max 128: sysfs
  string max 32: trigger
  bool: default
  uint 0..10000: interval delayon delayoff
firewall @defaults defaults fixed
  bool: syn_flood synflood_protect drop_invalid fullcone fullcone6 flow_offloading flow_offloading_hw
  enum ACCEPT,REJECT,DROP: input output forward
firewall @zone zone deletable
  namelist: network
  string max 64: device
  bool: masq masq6 mtu_fix conntrack enabled log
  string identRe: name!
  enum ACCEPT,REJECT,DROP: input output forward
  enum any,ipv4,ipv6: family
firewall @forwarding forwarding deletable
  bool: enabled
  string identRe: src! dest!
firewall @rule rule deletable
  string max 64: name
  bool: enabled log
  namelist: proto icmp_type
  portlist: src_port dest_port
  string max 256: extra
  string identRe: src dest
  string addrRe max 128: src_ip dest_ip
  enum ACCEPT,REJECT,DROP,MARK: target
  enum any,ipv4,ipv6: family
firewall @redirect redirect deletable
  string max 64: name
  bool: enabled reflection
  portlist: src_dport dest_port
  namelist: proto
  string identRe: src dest
  string addrRe max 128: src_ip dest_ip
  enum DNAT,SNAT,ACCEPT,REJECT,DROP: target
  enum any,ipv4,ipv6: family
dropbear @dropbear dropbear fixed
  bool: enable
  uint 0..65535: Port
  uint 0..86400: IdleTimeout
  uint 0..10: MaxAuthTries
  string max 128: BannerFile
  string identRe: Interface DirectInterface
  enum on,off: PasswordAuth RootPasswordAuth GatewayPorts LocalPortForward RemotePortForward
fstab @global global fixed
  bool: anon_swap anon_mount auto_swap auto_mount check_fs
  uint 0..120: delay_root
fstab @mount mount deletable
  string max 128: target! device uuid label
  string max 32: fstype
  string max 256: options
  bool: enabled enabled_fsck
fstab @swap swap deletable
  string max 128: device!
  bool: enabled
)";

// Compares addresses, not expressions, so a spec has to point at the very object inside patterns()
// to be recognised. A null pointer means no pattern and gives "". An unlisted one gives "?", which
// no table line contains, so the comparison fails.
std::string patternName(const re2::LazyRE2* re) {
  if (!re) return "";
  const Patterns& p = patterns();
  const std::pair<const re2::LazyRE2*, const char*> names[] = {
      {&p.hostnameRe, "hostnameRe"}, {&p.macRe, "macRe"},         {&p.ssidRe, "ssidRe"},
      {&p.wpaKeyRe, "wpaKeyRe"},     {&p.countryRe, "countryRe"}, {&p.channelRe, "channelRe"},
      {&p.identRe, "identRe"},       {&p.addrRe, "addrRe"},       {&p.leaseTimeRe, "leaseTimeRe"},
      {&p.ipTextRe, "ipTextRe"}};
  for (const auto& [ptr, name] : names)
    if (ptr == re) return name;
  return "?";
}

// One option in the written notation, flags last.
std::string describe(const optionSpec& o) {
  // Indexed by the Kind value itself, so the names must stay in the order of the enumerators, and
  // a new kind needs an entry here.
  static const char* kinds[] = {"string",  "enum",     "bool",      "uint",     "ipv4",
                                "netmask", "addrlist", "leasetime", "namelist", "portlist"};
  std::string s = kinds[o.Kind];
  // The range is printed for an uint even when it starts at 0, so the table has to spell out both
  // ends.
  if (o.Kind == kindUint) s += " " + std::to_string(o.Min) + ".." + std::to_string(o.Max);
  if (o.Kind == kindEnum) {
    s += " ";
    for (size_t i = 0; i < o.Allowed.size(); i++) s += (i ? "," : "") + o.Allowed[i];
  }
  if (o.Pattern) s += " " + patternName(o.Pattern);
  // Zero means that no maximum is set and prints nothing. A table rule without "max" therefore
  // also asserts that the spec has none.
  if (o.MaxLen) s += " max " + std::to_string(o.MaxLen);
  if (o.Sensitive) s += " sensitive";
  if (o.Required) s += " required";
  return s;
}

// "config key" -> "type deletable" and "config key option" -> description.
std::map<std::string, std::string> fromWritten() {
  std::map<std::string, std::string> out;
  std::istringstream in(kWritten);
  std::string line, where;
  while (std::getline(in, line)) {
    // The raw string starts with a line break, so the first line read is empty.
    if (line.empty()) continue;
    if (line[0] != ' ') {
      std::istringstream w(line);
      std::string cfg, key, type, del;
      w >> cfg >> key >> type >> del;
      where = cfg + " " + key;
      out[where] = type + " " + del;
      continue;
    }
    size_t colon = line.find(':');
    // Skips the two-space indent and stops before the colon: "  string max 128: password*" has its
    // colon at index 16, so 14 characters are taken, giving "string max 128".
    std::string rule = line.substr(2, colon - 2);
    std::istringstream names(line.substr(colon + 1));
    for (std::string n; names >> n;) {
      std::string flags;
      // Marks are peeled off from the right and each is put in front of those already found, so
      // "x*!" becomes " sensitive required", the order describe uses.
      while (n.back() == '*' || n.back() == '!') {
        flags = (n.back() == '*' ? " sensitive" : " required") + flags;
        n.pop_back();
      }
      // For the wan password this stores "network wan password" with "string max 128 sensitive".
      out[where + " " + n] = rule + flags;
    }
  }
  return out;
}

TEST(UciconfRegistry, MatchesTheWrittenTable) {
  std::map<std::string, std::string> got;
  // Kept apart from the map, which sorts its keys and would lose the order of the configs.
  std::vector<std::string> order;
  size_t keys = 0, options = 0;
  for (const auto& c : registry()) {
    order.push_back(c.Name);
    for (const auto& [key, sec] : c.Sections) {
      keys++;
      got[c.Name + " " + key] = sec.Type + (sec.Deletable ? " deletable" : " fixed");
      for (const auto& [name, opt] : sec.Options) {
        options++;
        got[c.Name + " " + key + " " + name] = describe(opt);
      }
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"network", "wireless", "dhcp", "system", "firewall",
                                             "dropbear", "fstab"}));
  // The totals are counted while walking the registry, so they do not depend on the string keys
  // being distinct. Adding or removing an option means changing the total as well as the table.
  EXPECT_EQ(keys, 20u);
  EXPECT_EQ(options, 177u);
  auto want = fromWritten();
  // Both directions are needed: this loop finds missing or different entries, the next one finds
  // extra entries. got[k] inserts an empty string for a missing key, which fails here but cannot
  // disturb the next loop, since the key is in want.
  for (const auto& [k, v] : want) EXPECT_EQ(got[k], v) << k;
  for (const auto& [k, v] : got) EXPECT_TRUE(want.contains(k)) << "not in the table: " << k;
}

TEST(UciconfRegistry, Lookups) {
  // Config names are matched with their case.
  EXPECT_EQ(lookupConfig("Network"), nullptr);
  EXPECT_EQ(lookupConfig("rpcd"), nullptr);
  // Taken as references because the checks below compare addresses; a copied map would hold
  // different spec objects.
  const SectionMap& fw = *lookupConfig("firewall");
  const SectionMap& net = *lookupConfig("network");
  const sectionSpec* zone = &fw.at("@zone");

  struct Case {
    const char* section;
    const char* type;
    const sectionSpec* want;
  } cases[] = {
      {"@zone[3]", "", zone},         // reference without a known type: by prefix
      {"@zonefoo", "", zone},         // a plain prefix test
      {"lan", "zone", zone},          // a named zone is found through its type
      {"lan", "", nullptr},           // ... and not without it
      {"@zone[0]", "rule", &fw.at("@rule")},
      {"cfg0a1b2c", "include", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookupSection(fw, c.section, c.type), c.want) << c.section << "/" << c.type;
  // lan and wan share the type interface, so the entry named lan has to be chosen by its own key.
  EXPECT_EQ(lookupSection(net, "lan", "interface"), &net.at("lan"));

  // Options: a named section of a registered type is not reachable by name.
  EXPECT_EQ(lookupOption(fw, "lan", "name"), nullptr);
  // Without a type to go by, the "@zone" reference is what leads to the section.
  EXPECT_NE(lookupOption(fw, "@zone[0]", "name"), nullptr);
  EXPECT_EQ(lookupOption(fw, "@zone[0]", "Name"), nullptr);
  // wan and lan share a type but not their options: password exists only for wan, ip6assign only
  // for lan.
  EXPECT_NE(lookupOption(net, "wan", "password"), nullptr);
  EXPECT_EQ(lookupOption(net, "lan", "password"), nullptr);
  EXPECT_NE(lookupOption(net, "lan", "ip6assign"), nullptr);
  EXPECT_EQ(lookupOption(net, "wan", "ip6assign"), nullptr);
  // Option names are case-sensitive too, and dropbear's are registered with capitals.
  EXPECT_NE(lookupOption(*lookupConfig("dropbear"), "@dropbear[0]", "Port"), nullptr);
  EXPECT_EQ(lookupOption(*lookupConfig("dropbear"), "@dropbear[0]", "port"), nullptr);

  // Takes the bare type name, while the registry key has a leading "@".
  EXPECT_EQ(lookupSectionByType(fw, "forwarding"), &fw.at("@forwarding"));
  EXPECT_EQ(lookupSectionByType(fw, "include"), nullptr);
  const sectionSpec* iface = lookupSectionByType(net, "interface");
  // Two entries have the type interface, so either is accepted and the test does not tie the
  // lookup to one of them.
  EXPECT_TRUE(iface == &net.at("lan") || iface == &net.at("wan"));
}

}  // namespace
}  // namespace orvapi::uciconf
