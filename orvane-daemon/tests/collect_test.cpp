/*
 * Runs Collector::Fast against a temporary file tree and parses the JSON it returns. The fixture
 * replaces the command runner, host name, interface addresses, core count and both clocks, so a
 * test sets the inputs by writing files and moving time by hand. Rates need two cycles: a test
 * calls fast(), advances mono, rewrites the counters and calls fast() again. Results of the slow
 * side are put straight into c->slow under its mutex, and the next fast cycle joins them into the
 * document.
 */
#include "collect/collect.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/fixture.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A router tree with a WAN default route and counters the test moves.
class FastCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Busy is 100 + 100 and idle is 800, so the first cycle, which has no earlier reading, reports
    // 200 of 1000 ticks, or 20.0 percent.
    t.write("/proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
    t.write("/proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
    t.write("/proc/loadavg", "0.10 0.20 0.30 1/77 999\n");
    t.write("/proc/uptime", "100.5 50\n");
    t.write("/proc/cpuinfo", "model name\t: Test CPU\n");
    t.write("/proc/sys/kernel/osrelease", "6.6.1\n");
    t.write("/etc/openwrt_release", "DISTRIB_ID='OpenWrt'\nDISTRIB_DESCRIPTION='OpenWrt 24.10'\n");
    // A destination and mask of all zeros make this the default route, which is how wan is picked
    // as the WAN interface.
    t.write("/proc/net/route",
            "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
            "wan\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    t.write("/sys/class/net/wan/operstate", "unknown\n");
    counters(1000, 500);

    Env env;
    env.root = t.root();
    // Records the argument list and gives the same successful answer whatever command is asked
    // for, so tests can inspect ipCalls afterwards.
    env.run = [this](const std::vector<std::string>& argv, const orv::proc::Options&) {
      ipCalls.push_back(argv);
      orv::proc::Result r;
      r.outcome = orv::proc::Outcome::Exited;
      r.exitCode = 0;
      r.output = "3: wan inet6 2001:db8:0:1::2/64 scope global\n";
      return r;
    };
    env.hostname = [] { return std::string("router"); };
    // The list has an IPv4 address and a link-local IPv6 one. The document's ipv4 comes from here,
    // while its ipv6 can only come from the output of the ip command above.
    env.ifaceAddrs = [](const std::string& n) {
      return n == "wan" ? std::vector<std::string>{"10.0.0.2", "fe80::1"} : std::vector<std::string>{};
    };
    env.cores = [] { return int64_t{4}; };
    c = std::make_unique<Collector>(config::Config{}, env);
    // Both clocks read fixture members, so adding to wall and mono moves time on without any
    // waiting.
    c->now = [this] { return wall; };
    c->mono = [this] { return mono; };
  }

  void counters(uint64_t rx, uint64_t tx) {
    t.write("/sys/class/net/wan/statistics/rx_bytes", std::to_string(rx) + "\n");
    t.write("/sys/class/net/wan/statistics/tx_bytes", std::to_string(tx) + "\n");
  }

  // Runs one cycle. A missing document fails the expectation and is then parsed as JSON null, so
  // the empty optional is not dereferenced.
  json fast() {
    auto out = c->Fast();
    EXPECT_TRUE(out.has_value());
    return json::parse(out.value_or("null"));
  }

  testing::TempTree t;
  std::unique_ptr<Collector> c;
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point(1700000000s);
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point(1000s);
  std::vector<std::vector<std::string>> ipCalls;
};

TEST_F(FastCycle, FirstAndSecondDocument) {
  json d = fast();
  EXPECT_EQ(d["v"], 1);
  EXPECT_EQ(d["ts"], 1700000000);
  EXPECT_EQ(d["interval"], 2);
  EXPECT_EQ(d["host"], json::parse(R"({"hostname":"router","model":"","release":"OpenWrt 24.10",)"
                                   R"("kernel":"6.6.1","uptime":100})"));
  EXPECT_EQ(d["system"]["cpu_pct"], 20.0);  // since boot
  EXPECT_EQ(d["system"]["mem"]["pct"], 50.0);
  EXPECT_EQ(d["system"]["load"], json::parse("[0.1,0.2,0.3]"));
  EXPECT_EQ(d["system"]["cores"], 4);
  // The process count is the part after the slash in the fourth loadavg field, "1/77".
  EXPECT_EQ(d["system"]["procs"], 77);
  EXPECT_EQ(d["system"]["cpu_model"], "Test CPU");
  EXPECT_TRUE(d["system"]["temp_c"].is_null());
  EXPECT_EQ(d["net"]["wan"], json::parse(R"({"up":true,"ifname":"wan","proto":"","ipv4":"10.0.0.2",)"
                                         R"("ipv6":"2001:db8:0:1::2","rx_bps":0,"tx_bps":0})"));
  // The first cycle still adds a sample to the series, a 0, because there is no earlier counter to
  // subtract.
  EXPECT_EQ(d["net"]["series"], json::parse(R"({"step":2,"rx":[0],"tx":[0]})"));
  EXPECT_TRUE(d["docker"].is_null());
  EXPECT_TRUE(d["clients"].is_null());
  EXPECT_TRUE(d["services"].is_null());
  EXPECT_EQ(d["errors"], json::array());

  // Two seconds later: rates from the counter deltas.
  mono += 2s;
  wall += 2s;
  // Over two seconds rx grows by 4000 and tx by 1000, which gives 2000 and 500 per second.
  counters(5000, 1500);
  // Against the first reading, busy grows from 200 to 400 and idle from 800 to 900: 200 of 300
  // ticks, shown as 66.7.
  t.write("/proc/stat", "cpu  200 0 200 900 0 0 0 0 0 0\n");
  d = fast();
  EXPECT_EQ(d["net"]["wan"]["rx_bps"], 2000);
  EXPECT_EQ(d["net"]["wan"]["tx_bps"], 500);
  EXPECT_EQ(d["net"]["series"]["rx"], json::parse("[0,2000]"));
  EXPECT_EQ(d["system"]["cpu_pct"], 66.7);
  // The raw counters behind the rates, for the metrics.
  EXPECT_EQ(c->counters.wanIf, "wan");
  EXPECT_EQ(c->counters.wanRxBytes, 5000u);
  EXPECT_EQ(c->counters.wanTxBytes, 1500u);
  ASSERT_TRUE(c->counters.cpuBusySeconds && c->counters.cpuIdleSeconds);
  // Multiplying by the tick rate turns seconds back into the ticks of /proc/stat, so the check
  // holds whatever rate the system uses.
  EXPECT_DOUBLE_EQ(*c->counters.cpuBusySeconds * static_cast<double>(sysconf(_SC_CLK_TCK)), 400);
  EXPECT_DOUBLE_EQ(*c->counters.cpuIdleSeconds * static_cast<double>(sysconf(_SC_CLK_TCK)), 900);

  // A counter that went down (interface reset) gives 0 for that cycle.
  mono += 2s;
  // Only rx goes down; tx grows by 1000 and keeps its rate of 500, so the two directions are
  // handled separately.
  counters(100, 2500);
  d = fast();
  EXPECT_EQ(d["net"]["wan"]["rx_bps"], 0);
  EXPECT_EQ(d["net"]["wan"]["tx_bps"], 500);
  EXPECT_EQ(ipCalls.back(), (std::vector<std::string>{"ip", "-6", "-o", "addr", "show", "dev", "wan", "scope",
                                                      "global"}));
}

TEST_F(FastCycle, LosingTheRouteRestartsRates) {
  fast();
  // A header with no rows leaves no default route.
  t.write("/proc/net/route", "Iface\tDestination\n");
  mono += 2s;
  json d = fast();
  // Without a route the ipv6 key is left out altogether, while ipv4 stays as an empty string.
  EXPECT_EQ(d["net"]["wan"], json::parse(R"({"up":false,"ifname":"","proto":"","ipv4":"","rx_bps":0,"tx_bps":0})"));
  t.write("/proc/net/route",
          "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
          "wan\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  t.write("/sys/class/net/wan/operstate", "down\n");
  // Subtracting the counters from before the route was lost would give a huge false rate here.
  counters(999999, 999999);
  mono += 2s;
  d = fast();
  EXPECT_FALSE(d["net"]["wan"]["up"]);
  EXPECT_EQ(d["net"]["wan"]["rx_bps"], 0) << "the first cycle on an interface has no rate";
  EXPECT_EQ(d["net"]["series"]["rx"].size(), 3u) << "the ring keeps samples whatever the interface";
}

TEST_F(FastCycle, JoinsTheSlowCache) {
  t.write("/etc/orvane-release", "ORVANE_DESCRIPTION=\"Orvane 1.0\"\n");
  {
    // The slow cache is written under mu, and the inner block releases the lock before fast()
    // runs.
    std::lock_guard lock(c->mu);
    c->slow.model = "Board X";
    c->slow.wanProto = "dhcp";
    auto svc = std::make_shared<snapshot::Services>();
    (*svc)["dnsmasq"] = {{"running", true}};
    c->slow.services = svc;
    c->slow.hasServices = false;  // not valid: written as null
    // Docker comes first here, but the document must list bandix, docker and then the probe
    // warning.
    c->slow.errs = {{"docker", "docker: socket unavailable"}, {"bandix", "bandix: ubus unavailable"}};
    c->slow.probeWarns = {"probes: cannot read a.json"};
  }
  json d = fast();
  EXPECT_EQ(d["host"]["model"], "Board X");
  // The description in /etc/orvane-release wins over the OpenWrt one that SetUp wrote.
  EXPECT_EQ(d["host"]["release"], "Orvane 1.0");
  EXPECT_EQ(d["net"]["wan"]["proto"], "dhcp");
  EXPECT_TRUE(d["services"].is_null());
  EXPECT_EQ(d["errors"], json::parse(R"(["bandix: ubus unavailable","docker: socket unavailable",)"
                                     R"("probes: cannot read a.json"])"));

  // A model file in the tree takes precedence over the model held in the slow cache.
  t.write("/tmp/sysinfo/model", "Real Board\n");
  {
    std::lock_guard lock(c->mu);
    // The services pointer is unchanged; setting this flag alone turns the null section into an
    // object.
    c->slow.hasServices = true;
  }
  d = fast();
  EXPECT_EQ(d["host"]["model"], "Real Board");
  EXPECT_EQ(d["services"], json::parse(R"({"dnsmasq":{"running":true}})"));
}

}  // namespace
}  // namespace orvd::collect
