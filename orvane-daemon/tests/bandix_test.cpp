/*
 * Feeds hand-written uci listings and JSON replies to the bandix parser, builder and collector and
 * checks the snapshot that comes out. dev and status put together the status reply that most
 * builder tests start from; the limits, connections and dns replies are optional arguments and are
 * left as nullopt where a test has no use for them. The Collect fixture works one layer up:
 * collectBandix runs against scripted commands and a temporary tree, so its tests can also count
 * which calls were made. The clock is passed in as kNow, which keeps the online results the same
 * on every run.
 */
#include "collect/bandix.h"

#include <gtest/gtest.h>

#include <climits>

#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::TempTree;

// Device ages count back from this instant. Some tests write the same 1'800'000'000 seconds, or a
// moment 300 s before it, as plain numbers, so those must change together with it.
const auto kNow = std::chrono::system_clock::time_point(1'800'000'000s);

// Encodes one device of a status reply: last seen, total bytes each way, then the two rates. The
// text is pasted in without escaping, so mac must not contain quotes or backslashes.
std::string dev(const std::string& mac, int64_t last, int64_t rx, int64_t tx, int64_t rr = 0,
                int64_t tr = 0) {
  return R"J({"mac":")J" + mac + R"J(","ip4":"192.168.1.2","host":"h","last":)J" +
         std::to_string(last) + R"J(,"t_rx_b":)J" + std::to_string(rx) + R"J(,"t_tx_b":)J" +
         std::to_string(tx) + R"J(,"w_rx_r":)J" + std::to_string(rr) + R"J(,"w_tx_r":)J" +
         std::to_string(tr) + "}";
}

// Takes devices already encoded by dev and keeps their order, which matters where equal totals are
// ranked in reply order. An empty list gives a valid reply with no devices.
std::string status(const std::vector<std::string>& devs) {
  std::string s = R"J({"ok":true,"data":{"d":[)J";
  for (size_t i = 0; i < devs.size(); i++) s += (i ? "," : "") + devs[i];
  return s + "]}}";
}

// Only the value 1 turns a switch on, in either kind of quotes. A timeout that is zero, negative
// or not a number falls back to 600, a repeated key takes its last value, and lines without a key
// or without '=' are skipped.
TEST(BandixUCI, SettingsAndDefaults) {
  struct Case {
    const char* text;
    bool traffic, conn, dns;
    int64_t timeout;
  } cases[] = {
      {"", false, false, false, 600},
      {"bandix.traffic=bandix\nbandix.traffic.enabled='1'\nbandix.connections.enabled='0'\n"
       "bandix.dns.enabled=\"1\"\nbandix.traffic.offline_timeout='120'\n",
       true, false, true, 120},
      {"bandix.traffic.enabled='yes'\nbandix.traffic.offline_timeout='0'\n", false, false, false, 600},
      {"bandix.traffic.offline_timeout='abc'\n", false, false, false, 600},
      {"bandix.traffic.offline_timeout='-5'\n", false, false, false, 600},
      {"bandix.traffic.enabled='1'\nbandix.traffic.enabled='0'\n", false, false, false, 600},
      {"  bandix.connections.enabled='1'  \n=1\nbandix.dns.enabled\n", false, true, false, 600},
      {"bandix.x.enabled='1'\nother.traffic.enabled='1'\n", false, false, false, 600},
  };
  // The listing is streamed into each check because the cases have no names of their own.
  for (const auto& c : cases) {
    bandixSettings s = parseBandixUCI(c.text);
    EXPECT_EQ(s.traffic, c.traffic) << c.text;
    EXPECT_EQ(s.connections, c.conn) << c.text;
    EXPECT_EQ(s.dns, c.dns) << c.text;
    EXPECT_EQ(s.offlineTimeout, c.timeout) << c.text;
  }
}

TEST(BuildBandix, OnlineBySecondsOrMilliseconds) {
  const int64_t now = 1'800'000'000;
  // Values from 1000000000000 up are read as milliseconds, smaller ones as seconds. The last two
  // devices sit on either side of that border: the first becomes a date in 2001 and is offline,
  // the second lies far in the future and counts as online. With the devices at 300 s and 599 s
  // that makes three.
  auto b = buildBandix(status({
                           dev("aa:00:00:00:00:01", now - 300, 1, 0),               // 5 min, s
                           dev("aa:00:00:00:00:02", now - 660, 1, 0),               // 11 min, s
                           dev("aa:00:00:00:00:03", (now - 599) * 1000, 1, 0),      // ms
                           dev("aa:00:00:00:00:04", (now - 601) * 1000, 1, 0),      // ms
                           dev("aa:00:00:00:00:05", 0, 1, 0),                       // never
                           dev("aa:00:00:00:00:06", 1000000000000, 1, 0),           // ms, 2001
                           dev("aa:00:00:00:00:07", 999999999999, 1, 0),  // seconds, far ahead
                       }),
                       std::nullopt, std::nullopt, std::nullopt, kNow, 600);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->devices, 7);
  EXPECT_EQ(b->online, 3);
  // The same age of 300 s that was online under a 600 s timeout is offline under 120 s.
  auto shorter = buildBandix(status({dev("a", now - 300, 1, 0)}), std::nullopt, std::nullopt,
                             std::nullopt, kNow, 120);
  EXPECT_EQ(shorter->online, 0);
}

TEST(BuildBandix, TopEightByTotalWithShares) {
  std::vector<std::string> devs;
  // Totals are 100 * i except that m3 and m7 are raised to 500, so they tie with m5. The sum is
  // 4500.
  for (int i = 0; i < 10; i++)
    devs.push_back(dev("m" + std::to_string(i), 0, i == 3 || i == 7 ? 500 : 100 * i, 0, 10, 1));
  auto b = buildBandix(status(devs), std::nullopt, std::nullopt, std::nullopt, kNow, 600);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->devices, 10);
  // The WAN rates add up all ten devices, including the two that do not reach the top list: 10 *
  // 10 and 10 * 1.
  EXPECT_EQ(b->wan->rxBps, 100);
  EXPECT_EQ(b->wan->txBps, 10);
  ASSERT_EQ(b->top.size(), 8u);
  std::string order;
  for (const auto& t : b->top) order += t.mac + " ";
  EXPECT_EQ(order, "m9 m8 m6 m3 m5 m7 m4 m2 ");  // 500s: m3 before m7 as replied
  // Shares are of all ten devices' traffic (4500 bytes), one decimal.
  EXPECT_DOUBLE_EQ(b->top[0].pct, 20);
  // m2 has 200 of 4500 bytes, which is 4.44 and rounds to 4.4.
  EXPECT_DOUBLE_EQ(b->top[7].pct, 4.4);
  EXPECT_FALSE(b->limits);
  EXPECT_FALSE(b->conn);
  EXPECT_FALSE(b->dns);

  // With no traffic at all the share would be 0 / 0. A NaN compares unequal to 0, so the check
  // below would catch it.
  auto zero = buildBandix(status({dev("a", 0, 0, 0), dev("b", 0, 0, 0)}), std::nullopt,
                          std::nullopt, std::nullopt, kNow, 600);
  for (const auto& t : zero->top) EXPECT_EQ(t.pct, 0);
}

// Sums that would pass INT64_MAX have to stop there instead of wrapping to negative: a's total is
// max + 1, the receive rates are max + 5 and the send rates 1 + max. Both totals then tie at the
// limit and a stays first as replied.
TEST(BuildBandix, HugeCountersAndTimeoutHoldAtTheLimit) {
  const int64_t max = INT64_MAX;
  auto b = buildBandix(status({dev("a", 1'799'999'700, max, 1, max, 1), dev("b", 0, max, 0, 5, max)}),
                       std::nullopt, std::nullopt, std::nullopt, kNow, max);
  ASSERT_TRUE(b);
  // A last-seen value of 0 means never, so b stays offline even under the longest timeout.
  EXPECT_EQ(b->online, 1);
  EXPECT_EQ(b->wan->rxBps, max);
  EXPECT_EQ(b->wan->txBps, max);
  ASSERT_EQ(b->top.size(), 2u);
  EXPECT_EQ(b->top[0].mac, "a");
  EXPECT_DOUBLE_EQ(b->top[0].pct, 100);
}

TEST(BuildBandix, LimitsMarkDevicesByLowerCaseMac) {
  const char* limits = R"J({"ok":true,"data":{
    "whitelist":{"enabled":true,"default_wan_rx_rate_limit":1000,"default_wan_tx_rate_limit":500,
                 "macs":["AA:00:00:00:00:01",""]},
    "schedule":{"limits":[{"mac":"aa:00:00:00:00:02"},{"mac":"AA:00:00:00:00:02"},{"mac":""}]},
    "quotas":{"quotas":[{"mac":"Aa:00:00:00:00:02"}]}}})J";
  auto b = buildBandix(status({dev("aa:00:00:00:00:01", 0, 9, 0), dev("AA:00:00:00:00:02", 0, 1, 0)}),
                       std::string(limits), std::nullopt, std::nullopt, kNow, 600);
  ASSERT_TRUE(b && b->limits);
  EXPECT_EQ(b->limits->defaultRxBps, 1000);
  EXPECT_EQ(b->limits->defaultTxBps, 500);
  EXPECT_TRUE(b->limits->whitelistEnabled);
  // The counts are the plain lengths of the lists, so the empty MAC entries are included here and
  // in the schedule count, although they mark no device.
  EXPECT_EQ(b->limits->whitelistCount, 2);
  EXPECT_EQ(b->limits->scheduleCount, 3);
  EXPECT_EQ(b->limits->quotaCount, 1);
  EXPECT_TRUE(b->top[0].wl);
  EXPECT_EQ(b->top[0].sch, 0);
  EXPECT_EQ(b->top[1].mac, "AA:00:00:00:00:02");  // reported case kept
  EXPECT_FALSE(b->top[1].wl);
  // Two of the three schedule entries name this device, once in each case.
  EXPECT_EQ(b->top[1].sch, 2);
  EXPECT_TRUE(b->top[1].q);

  // A limits reply that is refused, malformed or lacks its data costs only the limits part; the
  // device list is still built.
  for (const char* bad : {R"J({"ok":false,"data":{}})J", R"J({"ok":true,"data":{"whitelist":[]}})J",
                          "not json", R"J({"ok":true})J"}) {
    auto c = buildBandix(status({dev("a", 0, 1, 0)}), std::string(bad), std::nullopt, std::nullopt,
                         kNow, 600);
    ASSERT_TRUE(c) << bad;
    EXPECT_FALSE(c->limits) << bad;
  }
}

TEST(BuildBandix, ConnectionsAndDnsWhenUsable) {
  auto b = buildBandix(status({dev("a", 0, 1, 0)}), std::nullopt,
                       std::string(R"J({"ok":true,"data":{"g":{"total":9,"tcp":6,"udp":3}}})J"),
                       std::string(R"J({"ok":true,"data":{"total_queries":42}})J"), kNow, 600);
  ASSERT_TRUE(b && b->conn && b->dns);
  // The weights 1, 10 and 100 put three fields in one check: 9 + 60 + 300 = 369. Swapping tcp and
  // udp would give 639.
  EXPECT_EQ(b->conn->total + b->conn->tcp * 10 + b->conn->udp * 100, 9 + 60 + 300);
  EXPECT_EQ(b->dns->queries, 42);
  // A total sent as a string is not accepted as a number, and a reply with ok false is dropped
  // even though it carries a count.
  auto c = buildBandix(status({dev("a", 0, 1, 0)}), std::nullopt,
                       std::string(R"J({"ok":true,"data":{"g":{"total":"9"}}})J"),
                       std::string(R"J({"ok":false,"data":{"total_queries":42}})J"), kNow, 600);
  EXPECT_FALSE(c->conn);
  EXPECT_FALSE(c->dns);
}

// Unlike the optional replies, a bad status reply fails the whole build. The text tells the stage:
// an unreadable envelope, a refusal by the daemon (its message, or a general text if that is empty
// or absent), or data of the wrong shape. One device with a numeric mac is enough to reject the
// list.
TEST(BuildBandix, StatusErrors) {
  struct Case {
    std::string reply, error;
  } cases[] = {
      {"", "bandix: status parse error"},
      {"[]", "bandix: status parse error"},
      {R"J({"ok":"yes"})J", "bandix: status parse error"},
      {R"J({"ok":false,"error":{"code":"E1","message":"daemon stopped"}})J", "bandix: daemon stopped"},
      {R"J({"ok":false,"error":{"code":"E1","message":""}})J", "bandix: upstream error"},
      {R"J({"ok":false})J", "bandix: upstream error"},
      {R"J({"ok":true})J", "bandix: status data parse error"},
      {R"J({"ok":true,"data":{"d":{}}})J", "bandix: status data parse error"},
      {R"J({"ok":true,"data":{"d":[{"mac":1}]}})J", "bandix: status data parse error"},
      {R"J({"ok":true,"data":[]})J", "bandix: status data parse error"},
  };
  for (const auto& c : cases) {
    // A build that succeeds yields an empty text here, which matches none of the expected errors.
    auto b = buildBandix(c.reply, std::nullopt, std::nullopt, std::nullopt, kNow, 600);
    EXPECT_EQ(b ? "" : b.error(), c.error) << c.reply;
  }
}

// env is built from t and f, and members are initialised in the order of declaration, so it has to
// stay below them.
struct Collect : ::testing::Test {
  TempTree t;
  FakeRunner f;
  Env env = testing::fakeEnv(t, f);
  void SetUp() override {
    // The bridge script only has to exist; its content is left empty.
    t.write("/usr/share/rpcd/ucode/orvane-bandix-bridge.uc", "");
    f.byCommand["uci -q show bandix"] = FakeRunner::ok("bandix.traffic.enabled='1'\n");
    f.byCommand["ubus call orvane.bandix status"] = FakeRunner::ok(status({dev("a", 0, 1, 0)}));
    // The limits call fails by default, so tests that still get a snapshot also show that this
    // failure is not fatal.
    f.byCommand["ubus call orvane.bandix limits"] = FakeRunner::exit(4);
  }
  // A fresh uci cache each call: the fixture's files never change.
  std::expected<snapshot::Bandix, std::string> collect() {
    UciShows uci;
    return collectBandix(kNow, uci, env);
  }
};

TEST_F(Collect, CallsOnlyWhatTheSettingsTurnOn) {
  auto b = collect();
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->available);
  // The shorter text matches both calls made, status and limits.
  EXPECT_EQ(f.count("ubus call orvane.bandix"), 2);
  EXPECT_EQ(f.count("ubus call orvane.bandix connections") + f.count("ubus call orvane.bandix dns"), 0);

  // Clearing the record makes the counts below cover the second collect alone.
  f.calls.clear();
  f.byCommand["uci -q show bandix"] =
      FakeRunner::ok("bandix.traffic.enabled='1'\nbandix.connections.enabled='1'\nbandix.dns.enabled='1'\n");
  collect();
  EXPECT_EQ(f.count("ubus call orvane.bandix connections"), 1);
  EXPECT_EQ(f.count("ubus call orvane.bandix dns_stats"), 1);
}

// Being unavailable is a normal result and not an error: the expected holds a snapshot with
// available false.
TEST_F(Collect, UnavailableWithoutBridgeTrafficOrDevices) {
  f.byCommand["ubus call orvane.bandix status"] = FakeRunner::ok(status({}));
  auto none = collect();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->available);
  EXPECT_FALSE(none->wan);

  f.byCommand["uci -q show bandix"] = FakeRunner::exit(1);
  EXPECT_FALSE(collect()->available);

  t.remove("/usr/share/rpcd/ucode/orvane-bandix-bridge.uc");
  f.calls.clear();
  EXPECT_FALSE(collect()->available);
  // The script is looked for before anything is run, so without it not even uci is started.
  EXPECT_TRUE(f.calls.empty());
}

// A status call that times out is an error, in contrast to a missing bridge. Status is asked
// first, and its failure ends the collection before limits is tried.
TEST_F(Collect, UnreachableBridge) {
  f.byCommand["ubus call orvane.bandix status"] = FakeRunner::timedOut();
  EXPECT_EQ(collect().error(), "bandix: bridge unreachable");
  EXPECT_EQ(f.count("ubus call orvane.bandix limits"), 0);
}

}  // namespace
}  // namespace orvd::collect
