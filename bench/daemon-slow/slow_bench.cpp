// CPU cost of one slow cycle of the collector with every outside call
// answered at once: the bus and the programs by an in-process runner, the
// container engine by an in-process HTTP server on a UNIX socket. Peers: the
// same cycle reading the descriptors without the descriptor cache, and the
// fast cycle on the same collector.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "collect/collect.h"
#include "collect/services.h"
#include "fake_engine.h"
#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using testing::FakeEngine;
using testing::FakeRunner;
using testing::TempTree;

// Holds a complete fake router. Members are destroyed in reverse order, so the collector goes
// before the engine, runner and tree it was set up with; keep `c` last when adding members.
struct Router {
  TempTree t;
  FakeRunner f;
  std::unique_ptr<FakeEngine> engine;
  std::unique_ptr<Collector> c;

  // Fills the file tree, then the command answers, then the engine's replies, and creates the
  // collector last, when everything it may ask for is in place.
  Router() {
    ::setenv("PATH", "/usr/bin", 1);
    // An empty file with mode 0755 in the one directory PATH names.
    t.write("/usr/bin/dockerd", "", 0755);
    // A default route: destination and mask are zero, and the gateway is hex in little-endian
    // order, so 0100000A is 10.0.0.1.
    t.write("/proc/net/route",
            "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
            "wan\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    std::string arp = "IP address HW type Flags HW address Mask Device\n";
    std::string leases, devices;
    char line[160];
    for (int i = 0; i < 40; i++) {
      std::snprintf(line, sizeof line, "192.168.1.%d 0x1 0x2 aa:bb:cc:00:00:%02x * br-lan\n", 10 + i, i);
      arp += line;
      std::snprintf(line, sizeof line, "1700000000 aa:bb:cc:00:00:%02x 192.168.1.%d host%d *\n", i, 10 + i, i);
      leases += line;
      std::snprintf(line, sizeof line,
                    R"J(%s{"mac":"aa:bb:cc:00:00:%02x","ip4":"192.168.1.%d","host":"h","last":1700000000,"t_rx_b":%d,"t_tx_b":5,"w_rx_r":1,"w_tx_r":1})J",
                    i ? "," : "", i, 10 + i, i * 1000);
      // Only the first 10 of the 40 clients get a traffic record; the comma before each record but
      // the first keeps the joined text a valid JSON array body.
      if (i < 10) devices += line;
    }
    t.write("/proc/net/arp", arp);
    t.write("/tmp/dhcp.leases", leases);
    t.write("/tmp/sysinfo/model", "Bench Router\n");
    // Six descriptors covering the procd, pidof and exec checks. Two of them add an exec extra
    // with a cache value of its own, 60 and 30.
    const char* probes[] = {
        R"J({"id":"dnsmasq","title":"DNS","running":{"type":"procd","name":"dnsmasq"},
            "extras":{"version":{"type":"exec","path":"/x/ver","regex":"version ([0-9.]+)","cache":60}}})J",
        R"J({"id":"dropbear","title":"SSH","running":{"type":"procd","name":"dropbear"}})J",
        R"J({"id":"odhcpd","running":{"type":"procd","name":"odhcpd"}})J",
        R"J({"id":"ntpd","running":{"type":"pidof","pattern":"ntpd"}})J",
        R"J({"id":"watchdog","running":{"type":"exec","path":"/x/true"},
            "extras":{"mode":{"type":"exec","path":"/x/mode","cache":30}}})J",
        R"J({"id":"samba","running":{"type":"procd","name":"samba4"}})J",
    };
    int n = 0;
    // Files are named by position, 0.json to 5.json.
    for (const char* p : probes)
      t.write("/usr/share/orvane-daemon/probes.d/" + std::to_string(n++) + ".json", p);
    // Samba gets no init script here and is absent from the service list below, so one descriptor
    // names a service the router does not have.
    for (const char* s : {"dnsmasq", "dropbear", "odhcpd"}) t.write(std::string("/etc/init.d/") + s, "", 0755);
    t.write("/usr/share/rpcd/ucode/orvane-bandix-bridge.uc", "");

    // Answers are keyed by the whole command line. This one mixes states: running instances,
    // odhcpd with a stopped one, and firewall with no instances at all.
    f.byCommand["ubus call service list"] = FakeRunner::ok(
        R"J({"dnsmasq":{"instances":{"dnsmasq":{"running":true,"pid":1234,"command":["/usr/sbin/dnsmasq"]}}},
            "dropbear":{"instances":{"i":{"running":true}}},"odhcpd":{"instances":{"i":{"running":false}}},
            "firewall":{},"network":{"instances":{"i":{"running":true}}}})J");
    // The wan device name matches the Iface column of the default route written above.
    f.byCommand["ubus call network.interface dump"] = FakeRunner::ok(
        R"J({"interface":[{"interface":"lan","proto":"static","l3_device":"br-lan"},
            {"interface":"wan","proto":"dhcp","l3_device":"wan"}]})J");
    f.byCommand["uci -q show bandix"] = FakeRunner::ok(
        "bandix.traffic=bandix\nbandix.traffic.enabled='1'\nbandix.connections.enabled='1'\n"
        "bandix.dns.enabled='1'\n");
    // Wraps the 10 records built in the loop into the array of the reply.
    f.byCommand["ubus call orvane.bandix status"] =
        FakeRunner::ok(R"J({"ok":true,"data":{"d":[)J" + devices + "]}}");
    // The whitelist MAC is in upper case while the device records and the schedule use lower case.
    f.byCommand["ubus call orvane.bandix limits"] = FakeRunner::ok(
        R"J({"ok":true,"data":{"whitelist":{"enabled":true,"macs":["AA:BB:CC:00:00:01"]},
            "schedule":{"limits":[{"mac":"aa:bb:cc:00:00:02"}]},"quotas":{"quotas":[]}}})J");
    f.byCommand["ubus call orvane.bandix connections"] =
        FakeRunner::ok(R"J({"ok":true,"data":{"g":{"total":9,"tcp":6,"udp":3}}})J");
    f.byCommand["ubus call orvane.bandix dns_stats"] =
        FakeRunner::ok(R"J({"ok":true,"data":{"total_queries":42}})J");
    // pidof exits 1 when it finds no process, so this is the answer for an ntpd that is not
    // running.
    f.byCommand["pidof ntpd"] = FakeRunner::exit(1);
    f.byCommand["/x/true"] = FakeRunner::ok("");
    // Matches the dnsmasq descriptor's regex, whose group captures 2.5.1.
    f.byCommand["/x/ver"] = FakeRunner::ok("tool version 2.5.1\n");
    f.byCommand["/x/mode"] = FakeRunner::ok("active\n");

    // The directory has to exist before the engine can create its socket in it.
    t.mkdir("/var/run");
    engine = std::make_unique<FakeEngine>(t.path("/var/run/docker.sock"));
    std::string containers = "[";
    // Twelve containers: c0 to c2 are running, c3 to c11 exited. The status text is the same for
    // all of them.
    for (int i = 0; i < 12; i++)
      containers += std::string(i ? "," : "") + R"J({"Names":["/c)J" + std::to_string(i) +
                    R"J("],"Image":"img:1","State":")J" + (i < 3 ? "running" : "exited") +
                    R"J(","Status":"Up 5 minutes (healthy)","Labels":{"a":"b"}})J";
    // The key includes the query string. The array is still open at this point and is closed while
    // the reply is built.
    engine->set("/containers/json?all=1", {200, containers + "]"});
    engine->set("/images/json", {200, "[{},{},{},{}]"});
    engine->set("/info", {200, R"J({"ServerVersion":"24.0.7","Driver":"overlay2","DockerRootDir":"/opt/docker","NCPU":4,"MemTotal":1073741824})J"});
    engine->set("/networks", {200, "[{},{},{}]"});
    engine->set("/volumes", {200, R"J({"Volumes":[{},{}]})J"});

    Env env = testing::fakeEnv(t, f);
    // A fixed name keeps the cycle independent of the machine's own hostname.
    env.hostname = [] { return std::string("router"); };
    c = std::make_unique<Collector>(config::Config{}, env);
  }
};

// Building the router stays outside the timed loop. Success is checked once after it, so a cycle
// that failed early cannot pass as a fast one.
void BM_SlowCycle(benchmark::State& state) {
  Router r;
  for (auto _ : state) {
    r.c->Slow();
    // Empties the runner's call list on each pass, so that it does not pile up with the iteration
    // count.
    r.f.calls.clear();
  }
  // The slow results are read under the collector's mutex. The cycle counts as good only with no
  // errors and with both the docker and the clients part present.
  std::lock_guard l(r.c->mu);
  if (!r.c->slow.errs.empty() || !r.c->slow.docker || !r.c->slow.clients)
    state.SkipWithError("slow cycle did not succeed");
}
BENCHMARK(BM_SlowCycle)->Unit(benchmark::kMicrosecond);

// Peer: reading, decoding, validating and compiling every descriptor anew.
void BM_LoadDescriptorsUncached(benchmark::State& state) {
  Router r;
  // The fixture puts descriptors in the first directory only; the second adds the cost of looking
  // there.
  std::vector<std::string> dirs{r.t.path("/usr/share/orvane-daemon/probes.d"),
                                r.t.path("/etc/orvane-daemon/probes.d")};
  for (auto _ : state) benchmark::DoNotOptimize(loadDescriptors(dirs));
}
BENCHMARK(BM_LoadDescriptorsUncached)->Unit(benchmark::kMicrosecond);

void BM_LoadDescriptorsCached(benchmark::State& state) {
  Router r;
  std::vector<std::string> dirs{r.t.path("/usr/share/orvane-daemon/probes.d"),
                                r.t.path("/etc/orvane-daemon/probes.d")};
  // Declared outside the loop so that it outlives the iterations: the first pass meets an empty
  // cache, later ones what it left behind.
  DescriptorCache cache;
  for (auto _ : state) benchmark::DoNotOptimize(loadDescriptors(dirs, &cache));
}
BENCHMARK(BM_LoadDescriptorsCached)->Unit(benchmark::kMicrosecond);

// Peer: the fast cycle on the same collector, joining the slow cache.
void BM_FastCycle(benchmark::State& state) {
  Router r;
  // One untimed slow cycle, so the fast cycles have real slow results to join.
  r.c->Slow();
  for (auto _ : state) benchmark::DoNotOptimize(r.c->Fast());
}
BENCHMARK(BM_FastCycle)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvd::collect

BENCHMARK_MAIN();
