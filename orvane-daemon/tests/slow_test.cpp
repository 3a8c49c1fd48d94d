/*
 * Runs the collector's slow cycle against a scratch file tree, scripted commands and a fake Docker
 * engine, then reads the cached result. The fixture sets up one healthy router; a test changes a
 * file, a reply or the clock and calls Slow() again, so what differs comes from that change. The
 * cache is read under the collector's lock, after Slow() has returned.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "collect/collect.h"
#include "collect/runner.h"
#include "fake_engine.h"
#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::FakeRunner;
using testing::TempTree;

const char* kRoutes =
    "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
    "wan\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
const char* kARP =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.10     0x1         0x2         aa:00:00:00:00:01     *        br-lan\n"
    "10.0.0.1         0x1         0x2         52:54:00:00:00:01     *        wan\n";

// Members are destroyed in reverse order, so the collector goes before the engine, the runner and
// the tree it uses. Keep c below f: its runner holds a pointer to f.
struct SlowCycle : ::testing::Test {
  TempTree t;
  FakeRunner f;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<Collector> c;
  std::chrono::system_clock::time_point clock{1'800'000'000s};

  void SetUp() override {
    ::setenv("PATH", "/usr/bin", 1);
    t.write("/proc/net/route", kRoutes);
    t.write("/proc/net/arp", kARP);
    t.write("/usr/bin/dockerd", "", 0755);
    t.write("/etc/init.d/dnsmasq", "", 0755);
    t.write("/usr/share/orvane-daemon/probes.d/dnsmasq.json",
            R"J({"id":"dnsmasq","title":"DNS","running":{"type":"procd","name":"dnsmasq"}})J");
    t.write("/usr/share/rpcd/ucode/orvane-bandix-bridge.uc", "");
    f.byCommand["ubus call service list"] =
        FakeRunner::ok(R"J({"dnsmasq":{"instances":{"i":{"running":true}}}})J");
    f.byCommand["ubus call network.interface dump"] =
        FakeRunner::ok(R"J({"interface":[{"interface":"wan","proto":"dhcp","l3_device":"wan"}]})J");
    f.byCommand["ubus call system board"] = FakeRunner::ok(R"J({"model":"Sim AX3000"})J");
    f.byCommand["uci -q show bandix"] = FakeRunner::ok("bandix.traffic.enabled='1'\n");
    f.byCommand["ubus call orvane.bandix status"] = FakeRunner::ok(
        R"J({"ok":true,"data":{"d":[{"mac":"aa:00:00:00:00:01","last":0,"t_rx_b":5,"t_tx_b":5}]}})J");
    // The engine gets a socket path in this directory, so the directory is made first.
    t.mkdir("/var/run");
    engine = std::make_unique<FakeEngine>(t.path("/var/run/docker.sock"));
    engineUp();
    c = std::make_unique<Collector>(config::Config{}, testing::fakeEnv(t, f));
    // This hook returns the current value of clock, so a test moves the collector's time by
    // changing that member.
    c->now = [this] { return clock; };
  }
  void engineUp() {
    engine->set("/containers/json?all=1", {200, R"J([{"Names":["/web"],"State":"running"}])J"});
    engine->set("/images/json", {200, "[]"});
  }
  // Returns a copy made under the lock. The tests call it before taking mu themselves.
  std::map<std::string, std::string> errs() {
    std::lock_guard l(c->mu);
    return c->slow.errs;
  }
};

TEST_F(SlowCycle, PublishesEverySection) {
  c->Slow();
  std::lock_guard l(c->mu);
  const slowCache& s = c->slow;
  EXPECT_TRUE(s.errs.empty());
  EXPECT_TRUE(s.probeWarns.empty());
  EXPECT_EQ(s.wanProto, "dhcp");
  EXPECT_EQ(s.model, "Sim AX3000");
  ASSERT_TRUE(s.hasServices && s.services);
  EXPECT_EQ(s.services->at("dnsmasq").at("running"), snapshot::ServiceValue(true));
  ASSERT_TRUE(s.docker);
  EXPECT_EQ(s.docker->running, 1);
  ASSERT_TRUE(s.clients);
  EXPECT_EQ(s.clients->total, 1);  // the WAN neighbour is left out
  EXPECT_EQ(s.clients->items[0].lastSeen, 1'800'000'000);
  ASSERT_TRUE(s.bandix);
  EXPECT_TRUE(s.bandix->available);
  ASSERT_TRUE(s.cellular);
}

// The probe moves the clock from 1,800,000,000 to 1,800,000,030 in mid-cycle. Expecting the later
// value as lastSeen means the clock must be read after the probes, not once at the start.
TEST_F(SlowCycle, ClientsAndBandixUseTheTimeTheyAreCollectedAt) {
  // A probe that takes its time: the neighbours are seen after it.
  t.write("/usr/share/orvane-daemon/probes.d/slow.json",
          R"J({"id":"slow","running":{"type":"exec","path":"/usr/bin/slowprobe"}})J");
  f.byProgram["/usr/bin/slowprobe"] = [this](const std::vector<std::string>&) {
    clock += 30s;
    return FakeRunner::ok("");
  };
  // Active 10 minutes before the cycle began, 10.5 before the collection.
  f.byCommand["ubus call orvane.bandix status"] = FakeRunner::ok(
      R"J({"ok":true,"data":{"d":[{"mac":"aa:00:00:00:00:01","last":1799999400}]}})J");
  c->Slow();
  std::lock_guard l(c->mu);
  ASSERT_TRUE(c->slow.clients && c->slow.bandix);
  EXPECT_EQ(c->slow.clients->items[0].lastSeen, 1'800'000'030);
  // At collection the device has been idle for 1,800,000,030 - 1,799,999,400 = 630 seconds, which
  // no longer counts as online.
  EXPECT_EQ(c->slow.bandix->online, 0);
}

// The first cycle fills the cache, so the second proves that a failed section is emptied and not
// left with its old data. Only docker is then repaired, which shows its error leaving.
TEST_F(SlowCycle, FailuresGoToErrorsAndLeaveWithRecovery) {
  c->Slow();
  f.byCommand["ubus call service list"] = FakeRunner::timedOut();
  f.byCommand["ubus call orvane.bandix status"] = FakeRunner::exit(4);
  engine->set("/containers/json?all=1", {500, "{}"});
  t.remove("/proc/net/arp");
  c->Slow();
  EXPECT_EQ(errs(), (std::map<std::string, std::string>{
                        {"bandix", "bandix: bridge unreachable"},
                        {"clients", "clients: /proc/net/arp unavailable"},
                        {"docker", "docker: socket unavailable"},
                        {"services", "services: ubus unavailable"},
                    }));
  {
    std::lock_guard l(c->mu);
    EXPECT_FALSE(c->slow.hasServices);
    EXPECT_FALSE(c->slow.services || c->slow.docker || c->slow.clients || c->slow.bandix);
  }
  engineUp();
  c->Slow();
  EXPECT_EQ(errs().count("docker"), 0u);
  std::lock_guard l(c->mu);
  EXPECT_TRUE(c->slow.docker);
}

// The four cycles ask ubus 0, 1, 1 and 0 times: sysinfo answers the first, the second cycle's call
// fails and is retried in the third, and that answer is kept.
TEST_F(SlowCycle, ModelAskedUntilFoundAndOnlyWithoutSysinfo) {
  t.write("/tmp/sysinfo/model", "From Sysinfo\n");
  c->Slow();
  EXPECT_EQ(f.count("ubus call system board"), 0);
  t.remove("/tmp/sysinfo/model");
  f.byCommand["ubus call system board"] = FakeRunner::exit(4);
  c->Slow();
  f.byCommand["ubus call system board"] = FakeRunner::ok(R"J({"model":"Late"})J");
  c->Slow();
  c->Slow();
  EXPECT_EQ(f.count("ubus call system board"), 2);
  std::lock_guard l(c->mu);
  EXPECT_EQ(c->slow.model, "Late");
}

// The file in /etc has the same name and id as the packaged one and wins, which the title shows. A
// bad descriptor gives a warning and does not stop the good one from being published.
TEST_F(SlowCycle, DescriptorsReadEveryCycle) {
  c->Slow();
  t.write("/etc/orvane-daemon/probes.d/dnsmasq.json",
          R"J({"id":"dnsmasq","title":"Local DNS","running":{"type":"procd","name":"dnsmasq"}})J");
  t.write("/etc/orvane-daemon/probes.d/bad.json", R"J({"id":"Bad"})J");
  c->Slow();
  {
    std::lock_guard l(c->mu);
    EXPECT_EQ(c->slow.services->at("dnsmasq").at("title"),
              snapshot::ServiceValue(std::string("Local DNS")));
    EXPECT_EQ(c->slow.probeWarns,
              std::vector<std::string>{"probes: invalid descriptor bad.json: bad id"});
  }
  t.remove("/etc/orvane-daemon/probes.d/bad.json");
  c->Slow();
  std::lock_guard l(c->mu);
  EXPECT_TRUE(c->slow.probeWarns.empty());
}

}  // namespace
}  // namespace orvd::collect
