/*
 * Checks how the list of network clients is built, from raw text up to the finished snapshot. The
 * parser tests feed in ARP, lease, iw and iwinfo text and expect lower-case MACs, which are the
 * key that mergeClients joins on. The merge tests then pass ready-made tables and check
 * precedence, order and the size limit. The last tests run collectWireless and collectClients on a
 * temporary file tree with a fake command runner, so files and tool output are under the test's
 * control.
 */
#include "collect/clients.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using testing::FakeRunner;
using testing::TempTree;

// parseARP drops the first line unread, so a table without this title line in front would lose its
// first real entry.
const char* kARPHeader = "IP address       HW type     Flags       HW address            Mask     Device\n";

// Flattens a client to one string, so a single comparison covers five fields and a failure shows
// them together. An empty field leaves two bars side by side, as in "mac|ip||br-lan|5" for a
// client without a host name.
std::string dump(const snapshot::Client& c) {
  return c.mac + "|" + c.ip + "|" + c.host + "|" + c.iface + "|" + std::to_string(c.lastSeen);
}

std::vector<std::string> dump(const snapshot::Clients& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs.items) out.push_back(dump(c));
  return out;
}

// Of five rows two survive. Flags 0x0 is an unresolved neighbour, 0x6 adds the permanent bit to
// the complete bit and so is not dynamic, and the fourth row has no device column. The docker0 row
// stays, because leaving out interfaces is the job of isLANSide and not of the parser.
TEST(ParseARP, CompleteDynamicEntriesOnly) {
  std::string text = std::string(kARPHeader) +
                     "192.168.1.10     0x1         0x2         AA:BB:CC:DD:EE:01     *        br-lan\n"
                     "192.168.1.11     0x1         0x0         00:00:00:00:00:00     *        br-lan\n"
                     "192.168.1.12     0x1         0x6         aa:bb:cc:dd:ee:03     *        br-lan\n"
                     "192.168.1.13     0x1         0x2         aa:bb:cc:dd:ee:04     *\n"
                     "172.17.0.2       0x1         0x2         02:42:ac:11:00:02     *        docker0\n";
  auto e = parseARP(text);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].IP, "192.168.1.10");
  EXPECT_EQ(e[0].MAC, "aa:bb:cc:dd:ee:01");
  EXPECT_EQ(e[0].Device, "br-lan");
  EXPECT_EQ(e[1].Device, "docker0");
  // The title line is never an entry, whatever it holds.
  EXPECT_TRUE(parseARP("1.2.3.4 0x1 0x2 aa:aa:aa:aa:aa:aa * br-lan\n").empty());
}

// The first and last rows differ only in the case of the MAC, so they meet under one lower-case
// key and the last row's address and name replace the earlier ones. A host of "*" means no name
// and becomes an empty string; a line with too few fields is skipped.
TEST(ParseLeases, ByLowerCaseMacLaterWins) {
  auto l = parseLeases(
      "1700000000 AA:BB:CC:00:00:01 192.168.1.101 laptop 01:aa\n"
      "1700000000 aa:bb:cc:00:00:02 192.168.1.102 * *\n"
      "short line here\n"
      "1700000500 aa:bb:cc:00:00:01 192.168.1.111 laptop-new 01:aa\n");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l["aa:bb:cc:00:00:01"].IP, "192.168.1.111");
  EXPECT_EQ(l["aa:bb:cc:00:00:01"].Host, "laptop-new");
  EXPECT_EQ(l["aa:bb:cc:00:00:02"].Host, "");
}

// A station stays in the map even when its time cannot be read: "soon" gives 0. A negative number
// is passed through as it is. An inactive time before the first Station line has no owner and is
// dropped.
TEST(ParseIWStationDump, InactiveTimePerStation) {
  auto s = parseIWStationDump(
      "Station AA:BB:CC:00:00:01 (on wlan0)\n"
      "\tinactive time:\t45000 ms\n"
      "\trx bytes:\t1234\n"
      "Station aa:bb:cc:00:00:02 (on wlan0)\n"
      "\tinactive time:\tsoon ms\n"
      "Station aa:bb:cc:00:00:03 (on wlan0)\n"
      "\tinactive time:\t-5 ms\n");
  EXPECT_EQ(s, (std::map<std::string, int64_t>{
                   {"aa:bb:cc:00:00:01", 45000}, {"aa:bb:cc:00:00:02", 0}, {"aa:bb:cc:00:00:03", -5}}));
  EXPECT_TRUE(parseIWStationDump("\tinactive time:\t10 ms\n").empty());
}

// Leading blanks before the MAC are accepted, while the indented RX line is passed over because
// its first word is no MAC. Five groups, as in the last line, are not enough.
TEST(ParseIwinfoAssoclist, LinesThatStartWithAMac) {
  auto m = parseIwinfoAssoclist(
      "AA:BB:CC:00:00:01  -52 dBm / -95 dBm (SNR 43)  45000 ms ago\n"
      "\tRX: 144.4 MBit/s, MCS 15, 40MHz                1234 Pkts.\n"
      "  aa:bb:cc:00:00:02  -61 dBm / -95 dBm (SNR 34)  10 ms ago\n"
      "No station connected\n"
      "AA:BB:CC:00:00\n");
  EXPECT_EQ(m, (std::vector<std::string>{"aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02"}));
}

// The WAN device is known only by the name passed in: "wan" is refused when the second argument is
// "wan" but accepted when that argument is empty. An empty device name is refused as well.
TEST(IsLANSide, LeavesOutWanContainersTunnels) {
  struct Case {
    const char* dev;
    const char* wan;
    bool want;
  } cases[] = {
      {"br-lan", "wan", true},   {"wlan0", "", true},     {"eth0.2", "wan", true},
      {"", "wan", false},        {"lo", "", false},       {"wan", "wan", false},
      {"docker0", "", false},    {"veth12ab", "", false}, {"virbr0", "", false},
      {"tun0", "", false},       {"wg0", "", false},      {"tailscale0", "", false},
      {"wan", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isLANSide(c.dev, c.wan), c.want) << c.dev << "/" << c.wan;
}

// The four clients come from the union of ARP entries and wireless stations; docker0 and the WAN
// neighbour are left out. Leases add no client of their own here, they only fill in host names and
// missing addresses.
TEST(MergeClients, JoinsArpStationsAndLeases) {
  const int64_t now = 1'800'000'000;
  std::vector<arpEntry> arp{
      {"192.168.1.10", "aa:00:00:00:00:01", "br-lan"},
      {"172.17.0.2", "02:42:ac:11:00:02", "docker0"},
      {"10.0.0.1", "52:54:00:00:00:01", "wan"},
      {"192.168.1.20", "aa:00:00:00:00:02", "br-lan"},
      {"192.168.1.21", "aa:00:00:00:00:02", "br-lan"},  // later entry replaces
  };
  std::map<std::string, wifiClient> wifi{
      {"aa:00:00:00:00:01", {"wlan0", 45000, true}},   // ARP interface is kept
      {"aa:00:00:00:00:03", {"wlan1", 0, false}},      // station only
      {"aa:00:00:00:00:04", {"wlan0", 999, true}},     // under a second: now
  };
  std::map<std::string, leaseInfo> leases{
      {"aa:00:00:00:00:01", {"192.168.1.99", "laptop"}},
      {"aa:00:00:00:00:04", {"192.168.1.44", ""}},
  };
  auto c = mergeClients(arp, leases, wifi, "wan", now);
  EXPECT_EQ(c.total, 4);
  EXPECT_EQ(dump(c), (std::vector<std::string>{
                         "aa:00:00:00:00:02|192.168.1.21||br-lan|1800000000",
                         "aa:00:00:00:00:03|||wlan1|1800000000",
                         "aa:00:00:00:00:04|192.168.1.44||wlan0|1800000000",
                         "aa:00:00:00:00:01|192.168.1.10|laptop|br-lan|1799999955",
                     }));
}

TEST(MergeClients, CutsTheListAt32AndKeepsTheTotal) {
  std::vector<arpEntry> arp;
  char mac[32];
  // Counts down from 39 to 0, so the entries go in with the largest MAC first and the expected
  // order can only come from sorting. Sorting must happen before the cut: the 32 smallest MACs, 00
  // to 1f, are the ones kept.
  for (int i = 40; i-- > 0;) {
    std::snprintf(mac, sizeof mac, "aa:00:00:00:00:%02x", i);
    arp.push_back({"192.168.1." + std::to_string(i + 10), mac, "br-lan"});
  }
  auto c = mergeClients(arp, {}, {}, "wan", 100);
  EXPECT_EQ(c.total, 40);
  ASSERT_EQ(c.items.size(), 32u);
  EXPECT_EQ(c.items.front().mac, "aa:00:00:00:00:00");  // equal times: smaller MAC first
  EXPECT_EQ(c.items.back().mac, "aa:00:00:00:00:1f");
}

struct Wireless : ::testing::Test {
  TempTree t;
  FakeRunner f;
  // Built from t and f, so it must stay declared after them; members are initialised in
  // declaration order.
  Env env = testing::fakeEnv(t, f);
  // PATH names the two directories where the tests put iw and iwinfo. A test chooses the tool that
  // will be found by writing one file, both or neither.
  void SetUp() override {
    ::setenv("PATH", "/usr/sbin:/usr/bin", 1);
    t.mkdir("/sys/class/net/wlan1/wireless");
    t.mkdir("/sys/class/net/wlan0/wireless");
    t.mkdir("/sys/class/net/br-lan");
  }
};

// wlan1 is created before wlan0, so the expected order is by name and not by creation. br-lan has
// no wireless directory and is left out.
TEST_F(Wireless, InterfacesWithWirelessDirectories) {
  EXPECT_EQ(wirelessIfaces(env), (std::vector<std::string>{"wlan0", "wlan1"}));
}

TEST_F(Wireless, IwPreferredAndAFailingInterfaceSkipped) {
  t.write("/usr/sbin/iw", "", 0755);
  t.write("/usr/bin/iwinfo", "", 0755);
  f.byCommand["iw dev wlan0 station dump"] =
      FakeRunner::ok("Station aa:00:00:00:00:01 (on wlan0)\n\tinactive time:\t300 ms\n"
                     "Station aa:00:00:00:00:02 (on wlan0)\n\tinactive time:\t10 ms\n");
  // A timeout on one interface costs only that interface's stations; those read from wlan0 are
  // still returned.
  f.byCommand["iw dev wlan1 station dump"] = FakeRunner::timedOut();
  auto w = collectWireless(env);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w["aa:00:00:00:00:01"].Iface, "wlan0");
  EXPECT_EQ(w["aa:00:00:00:00:01"].InactiveMs, 300);
  EXPECT_TRUE(w["aa:00:00:00:00:01"].HasInact);
  // iwinfo is present too, yet it must not run even for the interface on which iw failed.
  EXPECT_EQ(f.count("iwinfo"), 0);
  EXPECT_EQ(f.calls[0].opt.timeout, std::chrono::milliseconds(2000));
}

// Both interfaces report the same MAC in different case. wlan0 is read first, so wlan1 overwrites
// its entry. The iwinfo path sets no inactive time, hence HasInact is false.
TEST_F(Wireless, IwinfoOnlyWithoutIwAndLastInterfaceWins) {
  t.write("/usr/bin/iwinfo", "", 0755);
  f.byCommand["iwinfo wlan0 assoclist"] = FakeRunner::ok("AA:00:00:00:00:01  -50 dBm\n");
  f.byCommand["iwinfo wlan1 assoclist"] = FakeRunner::ok("aa:00:00:00:00:01  -70 dBm\n");
  auto w = collectWireless(env);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w["aa:00:00:00:00:01"].Iface, "wlan1");
  EXPECT_FALSE(w["aa:00:00:00:00:01"].HasInact);
}

TEST_F(Wireless, NoToolsNoStations) {
  EXPECT_TRUE(collectWireless(env).empty());
  // The wireless interfaces exist, but without a tool in the tree no command may be started at
  // all.
  EXPECT_TRUE(f.calls.empty());
}

TEST(CollectClients, NeedsTheNeighbourTable) {
  TempTree t;
  FakeRunner f;
  Env env = testing::fakeEnv(t, f);
  // A missing file and an empty one give the same error, so a caller never sees an unreadable
  // table as a network without clients.
  EXPECT_EQ(collectClients("wan", 5, env).error(), "clients: /proc/net/arp unavailable");
  t.write("/proc/net/arp", "");
  EXPECT_EQ(collectClients("wan", 5, env).error(), "clients: /proc/net/arp unavailable");

  t.write("/proc/net/arp", std::string(kARPHeader) +
                               "192.168.1.10 0x1 0x2 aa:00:00:00:00:01 * br-lan\n");
  auto c = collectClients("wan", 5, env);  // no lease file: no host names
  ASSERT_TRUE(c);
  // The 5 at the end is the time passed to collectClients, which becomes the last-seen time of a
  // plain ARP entry.
  EXPECT_EQ(dump(*c), (std::vector<std::string>{"aa:00:00:00:00:01|192.168.1.10||br-lan|5"}));
  t.write("/tmp/dhcp.leases", "1 aa:00:00:00:00:01 192.168.1.10 nas *\n");
  EXPECT_EQ(collectClients("wan", 5, env)->items[0].host, "nas");
}

}  // namespace
}  // namespace orvd::collect
