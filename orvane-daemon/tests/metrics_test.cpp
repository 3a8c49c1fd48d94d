/*
 * Renders JSON snapshot documents to the Prometheus text format and checks the lines that come
 * out. fullDocument builds a filled Snapshot and encodes it with Marshal, and the tests compare
 * whole lines of Render's output, so names, label order, escaping and number format all count.
 * Other tests pass hand-written JSON to reach mixed-case addresses, null sections and text that is
 * no document. Counters come as a second argument beside the document, because they are not part
 * of the JSON.
 */
#include "metrics/metrics.h"

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "orv/text.h"
#include "snapshot/marshal.h"

namespace orvd::metrics {
namespace {

using namespace snapshot;

// A document with one of everything, encoded by the real encoder, so that
// a key the renderer reads under a wrong name shows up as a missing line.
std::string fullDocument() {
  Snapshot s;
  s.ts = 1700000000;
  s.interval = 2;
  // Milliseconds in the snapshot, seconds in the metric: 4 becomes 0.004.
  s.collectMs = 4;
  // The quotes and the backslash in the host name test label escaping: each must come out with a
  // backslash in front.
  s.host = {.hostname = "gw \"north\"\\1", .model = "Board X", .release = "OpenWrt 24.10.0", .kernel = "6.6.73",
            .uptime = 3600};
  s.system.load = {0.42, 0.37, 1};
  // Percentages are rendered as ratios, so 12.5 becomes 0.125.
  s.system.cpuPct = 12.5;
  s.system.mem = {.total = 1073741824, .used = 402653184, .pct = 37.5};
  s.system.rootfs = {.total = 134217728, .used = 67108864, .pct = 50};
  s.system.tempC = 51.3;
  s.system.cores = 4;
  // Megahertz become hertz: 1300 is rendered as 1300000000.
  s.system.cpuMhz = 1300;
  s.net.wan.up = true;
  s.net.wan.ifname = "wwan0";
  s.net.wan.proto = "qmi";
  s.net.wan.rxBps = 1234567;
  s.net.wan.txBps = 2345;
  auto d = std::make_shared<Docker>();
  d->available = true;
  d->running = 1;
  // The list below gets three entries while total says 2, so the expected figure of 2 shows that
  // it comes from total and not from the list length.
  d->total = 2;
  d->images = 3;
  // The document carries names here; the metric is how many there are, 1.
  d->unhealthy = {"db"};
  // The engine listing the same name twice must not give a duplicate series.
  for (auto [name, state] : {std::pair{"web", "running"}, {"db", "exited"}, {"web", "running"}}) {
    DockerContainer dc;
    dc.name = name;
    dc.state = state;
    d->containers.push_back(dc);
  }
  s.docker = d;
  auto c = std::make_shared<Clients>();
  // With total at 40 and a single item listed, orvane_clients must follow total.
  c->total = 40;
  c->items = {{.mac = "02:00:00:00:00:01", .ip = "192.168.1.10", .host = "laptop", .iface = "br-lan",
               .lastSeen = 1699999990}};
  s.clients = c;
  auto svc = std::make_shared<Services>();
  (*svc)["dnsmasq"] = {{"running", true}};
  (*svc)["ntpd"] = {{"running", false}, {"title", std::string("Time")}};
  (*svc)["odd"] = {{"running", std::string("yes")}};  // an extra replaced the state
  // The entry "odd" has a string where the running state should be a boolean, so it must give no
  // orvane_service_up sample, neither 0 nor 1.
  s.services = svc;
  auto b = std::make_shared<Bandix>();
  b->available = true;
  b->devices = 3;
  b->online = 2;
  b->wan = BandixWAN{.rxBps = 1200, .txBps = 230};
  // rxB and txB are amounts so far and become counters ending in _total, while rxR and txR are
  // rates and become per-second gauges.
  b->top = {{.mac = "02:00:00:00:00:01", .host = "laptop", .ip = "192.168.1.10", .rxB = 5000, .txB = 700,
             .pct = 90, .rxR = 1100, .txR = 200}};
  b->conn = BandixConn{.total = 42, .tcp = 30, .udp = 12};
  b->dns = BandixDNS{.queries = 9876};
  s.bandix = b;
  auto cell = std::make_shared<Cellular>();
  cell->available = true;
  CellularModem m;
  m.id = "modem0";
  m.vendor = "Vendor";
  m.model = "M1";
  m.registered = true;
  m.operatorName = "Op";
  m.networkType = "LTE";
  m.tempC = 45;
  // signal, dial and traffic start out empty, and emplace() has to create each one before its
  // fields are written through the arrow.
  m.signal.emplace();
  m.signal->rsrp = -95;
  m.signal->rsrq = -11.5;
  // Set to zero on purpose: a reading of 0 must still give a sample, while rssi, which is not set,
  // must give none.
  m.signal->sinr = 0;
  m.signal->qualityPct = 46.9;
  m.dial.emplace();
  m.dial->running = true;
  m.dial->rxBps = 120000;
  m.traffic.emplace();
  m.traffic->available = true;
  m.traffic->rxBytes = 123456789;
  m.traffic->txBytes = 2345678;
  cell->modems.push_back(m);
  CellularModem bare;  // registered false, nothing else
  // Gives the registered sample with value 0 but no signal samples, which shows that a missing
  // signal is left out and not rendered as zeros.
  bare.id = "modem1";
  cell->modems.push_back(bare);
  s.cellular = cell;
  // The text before the first colon names the collector, so these count as two for cellular and
  // one for probes, while docker gets a 0.
  s.errors = {"cellular: modem1.base_info failed", "cellular: modem1.signal missing (upstream key drift?)",
              "probes: cannot read x.json"};
  return *Marshal(s);
}

// Splits the text into lines without their newlines. A newline at the very end adds no empty
// entry, so a test that cares about it has to look at the text itself.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Render, FiguresOfEverySectionInBaseUnits) {
  std::optional<std::string> out = Render(fullDocument());
  ASSERT_TRUE(out);
  // A set is enough because only the presence of whole lines is checked here; order and grouping
  // are left to FamiliesAreWholeAndAnnounced.
  std::set<std::string> got;
  for (const std::string& l : lines(*out)) got.insert(l);
  // A figure that is in the document with the value 0, such as the swap total, still gets its
  // line. Only figures the document lacks are left out, and those are checked further down.
  const char* want[] = {
      "orvane_snapshot_timestamp_seconds 1700000000",
      "orvane_collect_duration_seconds 0.004",
      "orvane_collect_interval_seconds 2",
      "orvane_collector_errors{collector=\"cellular\"} 2",
      "orvane_collector_errors{collector=\"probes\"} 1",
      "orvane_collector_errors{collector=\"docker\"} 0",
      "orvane_host_info{hostname=\"gw \\\"north\\\"\\\\1\",model=\"Board X\",release=\"OpenWrt 24.10.0\","
      "kernel=\"6.6.73\"} 1",
      "orvane_uptime_seconds 3600",
      "orvane_load1 0.42",
      "orvane_load15 1",
      "orvane_cpu_busy_ratio 0.125",
      "orvane_cpu_frequency_hertz 1300000000",
      "orvane_temperature_celsius 51.3",
      "orvane_memory_total_bytes 1073741824",
      "orvane_memory_used_bytes 402653184",
      "orvane_swap_total_bytes 0",
      "orvane_rootfs_used_bytes 67108864",
      "orvane_wan_up{interface=\"wwan0\",proto=\"qmi\"} 1",
      "orvane_wan_receive_bytes_per_second{interface=\"wwan0\"} 1234567",
      "orvane_wan_transmit_bytes_per_second{interface=\"wwan0\"} 2345",
      "orvane_service_up{service=\"dnsmasq\"} 1",
      "orvane_service_up{service=\"ntpd\"} 0",
      "orvane_docker_containers 2",
      "orvane_docker_containers_running 1",
      "orvane_docker_containers_unhealthy 1",
      "orvane_docker_container_state{container=\"web\",state=\"running\"} 1",
      "orvane_docker_container_state{container=\"db\",state=\"exited\"} 1",
      "orvane_clients 40",
      "orvane_client_last_seen_timestamp_seconds{mac=\"02:00:00:00:00:01\",host=\"laptop\",interface=\"br-lan\"} "
      "1699999990",
      "orvane_bandix_devices_online 2",
      "orvane_bandix_wan_receive_bytes_per_second 1200",
      "orvane_bandix_client_receive_bytes_per_second{mac=\"02:00:00:00:00:01\",host=\"laptop\",ip=\"192.168.1.10\"} "
      "1100",
      "orvane_bandix_client_receive_bytes_total{mac=\"02:00:00:00:00:01\",host=\"laptop\",ip=\"192.168.1.10\"} 5000",
      "orvane_bandix_protocol_connections{protocol=\"udp\"} 12",
      "orvane_bandix_dns_queries_total 9876",
      "orvane_cellular_available 1",
      "orvane_cellular_modem_info{modem=\"modem0\",vendor=\"Vendor\",model=\"M1\",firmware=\"\",operator=\"Op\","
      "network_type=\"LTE\"} 1",
      "orvane_cellular_registered{modem=\"modem0\"} 1",
      "orvane_cellular_registered{modem=\"modem1\"} 0",
      "orvane_cellular_rsrp_dbm{modem=\"modem0\"} -95",
      "orvane_cellular_rsrq_db{modem=\"modem0\"} -11.5",
      "orvane_cellular_sinr_db{modem=\"modem0\"} 0",  // present though 0
      "orvane_cellular_signal_quality_ratio{modem=\"modem0\"} 0.469",
      "orvane_cellular_temperature_celsius{modem=\"modem0\"} 45",
      "orvane_cellular_dial_receive_bytes_per_second{modem=\"modem0\"} 120000",
      "orvane_cellular_traffic_receive_bytes_total{modem=\"modem0\"} 123456789",
  };
  // On failure the whole output is printed, so the line that came out instead can be found.
  for (const char* w : want) EXPECT_TRUE(got.count(w)) << "missing: " << w << "\n" << *out;

  // Values the document does not carry give no sample, rather than a 0.
  for (const char* absent : {"orvane_cpu_max_frequency_hertz", "orvane_processes", "orvane_cellular_rssi_dbm",
                             "orvane_service_up{service=\"odd\"}", "orvane_cellular_rsrp_dbm{modem=\"modem1\"}",
                             "orvane_docker_volumes "})
    EXPECT_EQ(out->find(absent), std::string::npos) << absent;
  // The first and the last match must be at the same place, so the container listed twice gives
  // exactly one sample. A repeated label set would make the text invalid for a scraper.
  EXPECT_EQ(out->find("orvane_docker_container_state{container=\"web\""),
            out->rfind("orvane_docker_container_state{container=\"web\""))
      << "one series per label set";
}

// The counters published beside the document: for the interface the
// document shows, and only then (a reading of another interface, taken
// while the route changed, would make a counter jump).
TEST(Render, CountersBesideTheDocument) {
  const std::string doc = fullDocument();
  // wanIf matches the interface in fullDocument. The receive counter is the largest 64-bit value,
  // which a double cannot hold exactly, so the expected digits show that it is printed as an
  // integer. The transmit counter of 0 must still appear.
  Counters c{.wanIf = "wwan0", .wanRxBytes = 18446744073709551615u, .wanTxBytes = 0,
             .cpuBusySeconds = 1234.56, .cpuIdleSeconds = 98765.4};
  std::optional<std::string> out = Render(doc, c);
  ASSERT_TRUE(out);
  std::set<std::string> got;
  for (const std::string& l : lines(*out)) got.insert(l);
  for (const char* w : {"orvane_wan_receive_bytes_total{interface=\"wwan0\"} 18446744073709551615",
                        "orvane_wan_transmit_bytes_total{interface=\"wwan0\"} 0",
                        "# TYPE orvane_wan_receive_bytes_total counter",
                        "orvane_cpu_seconds_total{mode=\"busy\"} 1234.56",
                        "orvane_cpu_seconds_total{mode=\"idle\"} 98765.4",
                        "# TYPE orvane_cpu_seconds_total counter"})
    EXPECT_TRUE(got.count(w)) << "missing: " << w << "\n" << *out;

  // The first set has readings for an interface the document does not show, the second has nothing
  // set. In both the CPU times are empty, so that family must be absent, too, and not show zeros.
  for (Counters other : {Counters{.wanIf = "eth1", .wanRxBytes = 5, .wanTxBytes = 6, .cpuBusySeconds = {}, .cpuIdleSeconds = {}}, Counters{}}) {
    out = Render(doc, other);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->find("orvane_wan_receive_bytes_total"), std::string::npos) << other.wanIf;
    EXPECT_EQ(out->find("orvane_cpu_seconds_total"), std::string::npos);
  }
}

// Every source's MAC addresses come out in one case, so series join on
// "mac" whichever collector reported them.
TEST(Render, MACLabelsInLowerCase) {
  // The same address is written with different letter case in the two sections, so the output can
  // only agree if both are converted.
  std::optional<std::string> out = Render(
      R"({"clients":{"total":1,"items":[{"mac":"02:00:00:AB:CD:EF","ip":"","host":"h","iface":"br-lan","last_seen":5}]},)"
      R"("bandix":{"available":true,"top":[{"mac":"02:00:00:Ab:cD:eF","host":"h","ip":"","rx_b":1,"tx_b":2,)"
      R"("pct":0,"rx_r":3,"tx_r":4}]}})");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("orvane_client_last_seen_timestamp_seconds{mac=\"02:00:00:ab:cd:ef\""), std::string::npos)
      << *out;
  EXPECT_NE(out->find("orvane_bandix_client_receive_bytes_total{mac=\"02:00:00:ab:cd:ef\""), std::string::npos)
      << *out;
  for (const std::string& l : lines(*out)) {
    if (size_t at = l.find("mac=\""); at != std::string::npos) {
      // 23 characters cover mac=" (5), the address (17) and the closing quote (1). The rest of the
      // line is left out, as other labels may hold capitals.
      EXPECT_EQ(l.substr(at, 23), orv::text::lowerASCII(l.substr(at, 23))) << l;
    }
  }
}

// What a scraper insists on: every family announced once by HELP and TYPE
// before its samples, and its samples in one block.
TEST(Render, FamiliesAreWholeAndAnnounced) {
  // Walks the output once from top to bottom, as a scraper would, and keeps track of the family it
  // is in.
  std::optional<std::string> out = Render(fullDocument());
  ASSERT_TRUE(out);
  ASSERT_FALSE(out->empty());
  // The text format requires a newline after the last line, and lines() would hide its absence.
  EXPECT_EQ(out->back(), '\n');
  std::map<std::string, int> helps, types;
  // Names of families whose block has ended. A name that turns up again after another family began
  // is found here and reported as split.
  std::set<std::string> closed;
  std::string current;
  for (const std::string& l : lines(*out)) {
    std::istringstream in(l);
    std::string a, b, name;
    // Both kinds of line have the same first three words: the hash sign, the keyword and the
    // family name.
    if (l.starts_with("# HELP ") || l.starts_with("# TYPE ")) {
      in >> a >> b >> name;
      (b == "HELP" ? helps : types)[name]++;
      if (b == "TYPE") {
        std::string type;
        in >> type;
        EXPECT_TRUE(type == "gauge" || type == "counter") << l;
        // The suffix and the type must agree in both directions: each counter ends in _total and
        // no gauge does.
        EXPECT_EQ(type == "counter", name.ends_with("_total")) << l;
      }
      // HELP and TYPE of one family share the name, so only a line for a different family closes
      // the current block.
      if (name != current) {
        if (!current.empty()) closed.insert(current);
        EXPECT_FALSE(closed.count(name)) << "family " << name << " split";
        current = name;
      }
      continue;
    }
    // The name ends at the brace when there are labels and at the space when there are none, as in
    // "orvane_load1 0.42".
    name = l.substr(0, l.find_first_of("{ "));
    ASSERT_TRUE(name.starts_with("orvane_")) << l;
    EXPECT_EQ(name, current) << "sample outside its family: " << l;
    // Looking up a name that was not announced gives 0, so this fails for a missing HELP line as
    // well as for a repeated one. As it runs at the sample, the line must also have come earlier.
    EXPECT_EQ(helps[name], 1) << name;
    EXPECT_EQ(types[name], 1) << name;
  }
}

TEST(Render, NullAndMissingSections) {
  // docker, clients and services null, bandix and cellular left out, as
  // when every slow collector failed.
  std::string doc =
      R"({"v":1,"ts":5,"interval":2,"collect_ms":1234,"host":{"hostname":"a\nb","model":"","release":"",)"
      R"("kernel":"","uptime":0},"system":{"load":[0,0,0],"cpu_pct":0,"mem":{"total":0,"used":0,"pct":0},)"
      R"("swap":{"total":0,"used":0,"pct":0},"rootfs":{"total":0,"used":0,"pct":0},"temp_c":null},)"
      R"("net":{"wan":{"up":false,"ifname":"","proto":"","ipv4":"","rx_bps":0,"tx_bps":0},)"
      R"("series":{"step":2,"rx":null,"tx":null}},"docker":null,"clients":null,"services":null,)"
      R"("errors":["clients: cannot read leases","docker: socket unavailable","services: ubus unavailable"]})";
  // The host name holds a JSON-escaped newline. Render must write it as a backslash and an n
  // again, since a raw newline would split the sample in two.
  std::optional<std::string> out = Render(doc);
  ASSERT_TRUE(out);
  // Searching for the bare prefix also finds HELP and TYPE lines, so a null or missing section
  // must not leave an announcement without samples.
  for (const char* gone : {"orvane_docker_", "orvane_clients", "orvane_service_up", "orvane_bandix_",
                           "orvane_cellular_", "orvane_temperature_celsius"})
    EXPECT_EQ(out->find(gone), std::string::npos) << gone;
  // The newlines on both sides make these patterns match complete lines. The error count for
  // docker is 1 although its section is null, and bandix gets a 0 because no error names it, even
  // with its section left out.
  for (const char* kept :
       {"\norvane_collect_duration_seconds 1.234\n", "\norvane_wan_up{interface=\"\",proto=\"\"} 0\n",
        "hostname=\"a\\nb\"", "\norvane_collector_errors{collector=\"docker\"} 1\n",
        "\norvane_collector_errors{collector=\"services\"} 1\n", "\norvane_collector_errors{collector=\"bandix\"} 0\n"})
    EXPECT_NE(out->find(kept), std::string::npos) << kept;
}

TEST(Render, RefusesWhatIsNoDocument) {
  // Covers no text at all, valid JSON that is not an object, an object cut short and a complete
  // object with text after it. The last one shows that the input must be used up.
  for (const char* bad : {"", "[]", "null", "{\"v\":1", "{} x"}) EXPECT_FALSE(Render(bad)) << bad;
  // An object with none of the sections still renders, with the daemon's
  // own figures only.
  std::optional<std::string> out = Render("{}");
  ASSERT_TRUE(out);
  // The version is spelled out here, so this check fails when the daemon's version changes and has
  // to be updated with it.
  EXPECT_NE(out->find("orvane_build_info{version=\"0.1.0-7\"} 1\n"), std::string::npos);
}

}  // namespace
}  // namespace orvd::metrics
