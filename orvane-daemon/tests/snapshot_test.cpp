/*
 * Checks the JSON that Marshal makes from a Snapshot: key order, which empty values are written,
 * null or left out, and how a document over the size limit is cut. Tests fill a Snapshot, encode
 * it and compare text, or parse the result where list sizes matter. Sections hang off shared
 * pointers that the caller may still hold, so the size tests also check that cutting leaves those
 * records alone. SortClients is tested apart, on a plain list.
 */
#include "snapshot/marshal.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/full_snapshot.h"

namespace orvd::snapshot {
namespace {

// Takes the snapshot by value, so the caller's own copy can be changed and encoded again whatever
// Marshal does to its argument. The sections are still shared through their pointers. On an error
// the test is marked failed and an empty string is returned.
std::string enc(Snapshot s) {
  auto out = Marshal(s);
  EXPECT_TRUE(out.has_value()) << out.error();
  return out.value_or("");
}

// Comparing the whole string pins the order of keys and also what is absent: docker, clients and
// services appear as null when unset, while bandix, cellular, ipv6 and the CPU details have no
// key.
TEST(Marshal, MinimalDocumentKeyOrderNullsAndOmissions) {
  Snapshot s;
  s.ts = 1700000000;
  s.interval = 2;
  s.collectMs = 3;
  s.host = {.hostname = "rt", .model = "", .release = "R", .kernel = "6.6", .uptime = 42};
  s.system.load = {0.5, 0.25, 1};
  s.system.cpuPct = 12.3;
  s.system.mem = {.total = 1000, .used = 250, .pct = 25};
  s.net.series.step = 2;
  EXPECT_EQ(enc(s),
            R"({"v":1,"ts":1700000000,"interval":2,"collect_ms":3,)"
            R"("host":{"hostname":"rt","model":"","release":"R","kernel":"6.6","uptime":42},)"
            R"("system":{"load":[0.5,0.25,1],"cpu_pct":12.3,"mem":{"total":1000,"used":250,"pct":25},)"
            R"("swap":{"total":0,"used":0,"pct":0},"rootfs":{"total":0,"used":0,"pct":0},"temp_c":null},)"
            R"("net":{"wan":{"up":false,"ifname":"","proto":"","ipv4":"","rx_bps":0,"tx_bps":0},)"
            R"("series":{"step":2,"rx":[],"tx":[]}},)"
            R"("docker":null,"clients":null,"services":null,"errors":[]})");
}

TEST(Marshal, FullSectionsInTableOrder) {
  Snapshot s;
  s.interval = 2;
  s.system.tempC = 47.5;
  s.system.cpuModel = "ARMv8 <x&y>";
  s.system.cores = 4;
  s.system.cpuMhz = 1200;
  s.system.cpuMaxMhz = 2000;
  s.system.procs = 99;
  s.net.wan = {.up = true, .ifname = "wan", .proto = "dhcp", .ipv4 = "10.0.0.2", .ipv6 = "2001:db8::2",
               .rxBps = 5, .txBps = 6};
  s.net.series = {.step = 2, .rx = std::vector<int64_t>{1, 2}, .tx = std::vector<int64_t>{3, 4}};
  auto d = std::make_shared<Docker>();
  d->available = true;
  // The empty image and status are left out, and total stays 0 in the output although the list has
  // one entry: Marshal writes the counts as given and does not derive them.
  d->containers = {{.name = "web", .image = "", .state = "running", .status = ""}};
  s.docker = d;
  auto c = std::make_shared<Clients>();
  c->total = 1;
  // An empty host is still written for a client, unlike a container's empty image; the padding in
  // sized() relies on that key being there.
  c->items = {{.mac = "aa:bb", .ip = "192.168.1.2", .host = "", .iface = "br-lan", .lastSeen = 7}};
  s.clients = c;
  auto svc = std::make_shared<Services>();
  (*svc)["zeta"] = {{"running", false}};
  (*svc)["alpha"] = {{"version", std::string("2.5.1")}, {"title", std::string("Alpha")}, {"running", true}};
  s.services = svc;
  auto b = std::make_shared<Bandix>();
  b->available = true;
  b->limits = BandixLimits{};
  b->top = {{.mac = "m", .host = "h", .ip = "i", .rxB = 1, .txB = 2, .pct = 0.5, .rxR = 3, .txR = 4,
             .wl = true, .sch = 0, .q = false}};
  s.bandix = b;
  auto cell = std::make_shared<Cellular>();
  cell->available = true;
  CellularModem m;
  m.id = "modem0";
  // A reading of 0 is a value and is written; only the readings that are not set lose their key.
  // Testing for zero instead of for presence would drop rsrp here.
  m.signal = CellularSignal{.rsrp = 0, .rsrq = std::nullopt, .sinr = -1.5, .rssi = std::nullopt,
                            .qualityPct = std::nullopt, .series = CellularSeries{.step = 10, .rsrp = {-90}}};
  m.sim = CellularSIM{};
  m.settings = CellularSettings{.usbMode = "", .prefer = "", .lockband = {"1", "3"}};
  cell->modems = {m};
  s.cellular = cell;
  s.errors = {"docker: socket unavailable"};

  std::string out = enc(s);
  EXPECT_NE(out.find(R"("temp_c":47.5,"cpu_model":"ARMv8 \u003cx\u0026y\u003e","cores":4,"cpu_mhz":1200,)"
                     R"("cpu_max_mhz":2000,"procs":99})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("wan":{"up":true,"ifname":"wan","proto":"dhcp","ipv4":"10.0.0.2","ipv6":"2001:db8::2",)"
                     R"("rx_bps":5,"tx_bps":6},"series":{"step":2,"rx":[1,2],"tx":[3,4]})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("docker":{"available":true,"running":0,"total":0,"images":0,"unhealthy":[],)"
                     R"("containers":[{"name":"web","state":"running"}]})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("clients":{"total":1,"items":[{"mac":"aa:bb","ip":"192.168.1.2","host":"",)"
                     R"("iface":"br-lan","last_seen":7}]})"),
            std::string::npos)
      << out;
  // Map keys ascending however filled; a present record with zero fields
  // is written whole.
  EXPECT_NE(out.find(R"("services":{"alpha":{"running":true,"title":"Alpha","version":"2.5.1"},)"
                     R"("zeta":{"running":false}})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("bandix":{"available":true,"limits":{"default_rx_bps":0,"default_tx_bps":0,)"
                     R"("whitelist_enabled":false},"top":[{"mac":"m","host":"h","ip":"i","rx_b":1,"tx_b":2,)"
                     R"("pct":0.5,"rx_r":3,"tx_r":4,"wl":true}]})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("cellular":{"available":true,"modems":[{"id":"modem0","registered":false,)"
                     R"("signal":{"rsrp":0,"sinr":-1.5,"series":{"step":10,"rsrp":[-90]}},)"
                     R"("sim":{"switchable":false},"settings":{"lockband":["1","3"]}}]},)"
                     R"("errors":["docker: socket unavailable"]})"),
            std::string::npos)
      << out;
  // The searches above look at fragments, so this parse covers the text between them, such as
  // commas and closing brackets.
  EXPECT_TRUE(nlohmann::json::accept(out));
}

// The cqi and ambr fields run from 1 to 4 and the cellInfo strings from a to l, so a value written
// under the wrong key breaks the match.
TEST(Marshal, CellularRecordsInTableOrder) {
  CellularModem m;
  m.id = "modem0";
  m.model = "M";
  m.vendor = "V";
  m.firmware = "F";
  m.tempC = 41.5;
  m.registered = true;
  m.operatorName = "Op";
  m.networkMode = "LTE";
  m.atPort = "/dev/ttyUSB2";
  m.voltageMv = 3800;
  m.connectStatus = "connected";
  m.networkType = "FDD";
  m.cqiUl = 1;
  m.cqiDl = 2;
  m.ambrUl = 3;
  m.ambrDl = 4;
  m.cellInfo = CellularCellInfo{.networkMode = "a", .duplex = "b", .mcc = "c", .mnc = "d", .tac = "e",
                                .cellId = "f", .pci = "g", .arfcn = "h", .band = "i", .ulBandwidth = "j",
                                .dlBandwidth = "k", .scs = "l"};
  m.signal = CellularSignal{.rsrp = -95, .rsrq = -10.5, .sinr = 0, .rssi = -60, .qualityPct = 46.9,
                            .series = CellularSeries{.step = 10, .rsrp = {-96, -95}}};
  m.servingCells = {{.role = "pcc", .rat = "LTE", .band = "B3", .channel = "1300", .channelType = "EARFCN",
                     .pci = "7", .dlBandwidth = "20", .ulBandwidth = "10", .scs = "15"}};
  m.dial = CellularDial{.running = true, .ipv4 = "100.64.0.2", .rxBps = 5, .txBps = 6};
  m.traffic = CellularTraffic{.available = true, .updatedAt = 9, .rxBytes = 10, .txBytes = 11,
                              .reset = CellularReset{.enabled = true, .type = "month", .hour = 2, .day = 1}};
  m.sim = CellularSIM{.status = "ready", .slot = "1", .isp = "Op", .switchable = true};
  m.settings = CellularSettings{.usbMode = "rmnet", .prefer = "auto", .lockband = {"3"}};
  // Capabilities that are false are written, unlike some other false flags, such as q in a bandix
  // entry. A modem also has current_band, which the section's own capabilities do not show.
  m.capabilities = CellularModemCaps{.at = true, .sms = false, .simSwitch = true, .stats = false,
                                     .currentBand = true, .temp = false};
  auto cell = std::make_shared<Cellular>();
  cell->available = true;
  cell->updated = 1700000000;
  cell->capabilities = CellularCaps{.at = true, .sms = false, .simSwitch = true, .stats = false, .temp = true};
  cell->modems = {m};
  cell->errors = {"cellular: modem0.get_sim failed"};
  Snapshot s;
  s.cellular = cell;
  std::string out = enc(s);
  EXPECT_NE(out.find(
                R"("cellular":{"available":true,"updated":1700000000,)"
                R"("capabilities":{"at":true,"sms":false,"sim_switch":true,"stats":false,"temp":true},)"
                R"("modems":[{"id":"modem0","model":"M","vendor":"V","firmware":"F","temp_c":41.5,"registered":true,)"
                R"("operator":"Op","network_mode":"LTE","at_port":"/dev/ttyUSB2","voltage_mv":3800,)"
                R"("connect_status":"connected","network_type":"FDD","cqi_ul":1,"cqi_dl":2,"ambr_ul":3,"ambr_dl":4,)"
                R"("cell_info":{"network_mode":"a","duplex":"b","mcc":"c","mnc":"d","tac":"e","cell_id":"f",)"
                R"("pci":"g","arfcn":"h","band":"i","ul_bandwidth":"j","dl_bandwidth":"k","scs":"l"},)"
                R"("signal":{"rsrp":-95,"rsrq":-10.5,"sinr":0,"rssi":-60,"quality_pct":46.9,)"
                R"("series":{"step":10,"rsrp":[-96,-95]}},)"
                R"("serving_cells":[{"role":"pcc","rat":"LTE","band":"B3","channel":"1300",)"
                R"("channel_type":"EARFCN","pci":"7","dl_bandwidth":"20","ul_bandwidth":"10","scs":"15"}],)"
                R"("dial":{"running":true,"ipv4":"100.64.0.2","rx_bps":5,"tx_bps":6},)"
                R"("traffic":{"available":true,"updated_at":9,"rx_bytes":10,"tx_bytes":11,)"
                R"("reset":{"enabled":true,"type":"month","hour":2,"day":1}},)"
                R"("sim":{"status":"ready","slot":"1","isp":"Op","switchable":true},)"
                R"("settings":{"usb_mode":"rmnet","prefer":"auto","lockband":["3"]},)"
                R"("capabilities":{"at":true,"sms":false,"sim_switch":true,"stats":false,"current_band":true,)"
                R"("temp":false}}],"errors":["cellular: modem0.get_sim failed"]},"errors":[]})"),
            std::string::npos)
      << out;

  // Empty sub-records that are present are written; absent ones and empty
  // strings, numbers and lists are left out.
  CellularModem bare;
  // Only dial, traffic and cellInfo are set, so signal, sim, settings and capabilities must have
  // no key. cellInfo comes out as an empty object, but dial and traffic keep their flags, running
  // and available.
  bare.id = "m1";
  bare.dial = CellularDial{};
  bare.traffic = CellularTraffic{};
  bare.cellInfo = CellularCellInfo{};
  auto c2 = std::make_shared<Cellular>();
  c2->modems = {bare};
  s.cellular = c2;
  out = enc(s);
  EXPECT_NE(out.find(R"("cellular":{"available":false,"modems":[{"id":"m1","registered":false,"cell_info":{},)"
                     R"("dial":{"running":false},"traffic":{"available":false}}]})"),
            std::string::npos)
      << out;
}

TEST(Marshal, BusiestRouterFitsWhole) {
  // Every section at its usual maximum stays well within the limit: no cut,
  // every list whole, and the record unchanged for the next cycle.
  Snapshot s = testdata::fullSnapshot();
  auto out = Marshal(s);
  ASSERT_TRUE(out);
  EXPECT_LT(out->size(), maxDocumentBytes / 2);
  auto doc = nlohmann::json::parse(*out);
  EXPECT_EQ(doc["clients"]["items"].size(), 32u);
  EXPECT_EQ(doc["net"]["series"]["rx"].size(), 60u);
  EXPECT_EQ(doc["cellular"]["modems"].size(), 2u);
  EXPECT_EQ(doc["cellular"]["modems"][1]["signal"]["series"]["rsrp"].size(), 60u);
  EXPECT_EQ(s.clients->items.size(), 32u);
  EXPECT_EQ(Marshal(s), out) << "encoding again gives the same bytes";
}

// JSON has no NaN, so the encoder must return an error and no document instead of writing null or
// broken text.
TEST(Marshal, NonFiniteNumberIsAnError) {
  Snapshot s;
  s.system.cpuPct = std::nan("");
  auto out = Marshal(s);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "json: unsupported value: NaN");
}

// A document with `n` clients and a WAN series of 60 samples, padded so that
// its first encoding is exactly `size` bytes.
Snapshot sized(size_t size, size_t n, const std::function<void(Snapshot&)>& extra = {}) {
  // Both calls must build the same document apart from the pad, so extra runs in each. Client 0
  // holds the padding, so n must be at least 1.
  auto build = [&](size_t pad) {
    Snapshot s;
    s.interval = 2;
    auto c = std::make_shared<Clients>();
    c->total = static_cast<int64_t>(n);
    for (size_t i = 0; i < n; ++i) c->items.push_back({.mac = "m" + std::to_string(i), .ip = "", .host = "", .iface = "", .lastSeen = 0});
    // One x encodes to one byte, and the host key is there even when empty, so the padding adds
    // exactly pad bytes.
    c->items[0].host = std::string(pad, 'x');
    s.clients = c;
    s.net.series.rx = std::vector<int64_t>(60, 1);
    s.net.series.tx = std::vector<int64_t>(60, 1);
    if (extra) extra(s);
    return s;
  };
  Snapshot probe = build(0);
  // The unpadded document must not be larger than size, or the unsigned subtraction below wraps.
  // It must also fit the limit, or Marshal would measure a document already cut.
  size_t base = Marshal(probe)->size();
  return build(size - base);
}

// The limit is inclusive: 32768 bytes pass whole, while 32769 trigger the cut, which shortens 20
// clients to 16 and each WAN series from 60 samples to 30. total keeps 20, the number before the
// cut.
TEST(Marshal, SizeLimitBoundary) {
  Snapshot at = sized(maxDocumentBytes, 20);
  auto out = Marshal(at);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 32768u);
  EXPECT_EQ(at.clients->items.size(), 20u) << "a document of exactly 32768 bytes is not cut";

  Snapshot over = sized(maxDocumentBytes + 1, 20);
  // Keeps hold of the clients record that over points at, so the last check can tell a cut copy
  // from a cut made in the shared record.
  auto cached = over.clients;
  out = Marshal(over);
  ASSERT_TRUE(out);
  EXPECT_LE(out->size(), 32768u);
  auto doc = nlohmann::json::parse(*out);
  EXPECT_EQ(doc["clients"]["total"], 20);
  EXPECT_EQ(doc["clients"]["items"].size(), 16u);
  EXPECT_EQ(doc["net"]["series"]["rx"].size(), 30u);
  EXPECT_EQ(doc["net"]["series"]["tx"].size(), 30u);
  EXPECT_EQ(cached->items.size(), 20u) << "the cached record itself is never cut";
}

// A single byte over the limit is enough for cellular to be shortened as well: four modems become
// two, and the 60 samples of the series checked become 30.
TEST(Marshal, SecondStageTrimsCellular) {
  auto cell = std::make_shared<Cellular>();
  cell->available = true;
  for (int i = 0; i < 4; ++i) {
    CellularModem m;
    m.id = "modem" + std::to_string(i);
    m.signal = CellularSignal{};
    m.signal->series = CellularSeries{};
    // The samples run from 0 down to -59, so each value tells its own position, and the last 30
    // begin at -30.
    for (int k = 0; k < 60; ++k) m.signal->series->rsrp.push_back(-k);
    cell->modems.push_back(m);
  }
  Snapshot s = sized(maxDocumentBytes + 1, 20, [&](Snapshot& d) { d.cellular = cell; });
  auto out = Marshal(s);
  ASSERT_TRUE(out);
  auto doc = nlohmann::json::parse(*out);
  ASSERT_EQ(doc["cellular"]["modems"].size(), 2u);
  auto rsrp = doc["cellular"]["modems"][1]["signal"]["series"]["rsrp"];
  ASSERT_EQ(rsrp.size(), 30u);
  EXPECT_EQ(rsrp[0], -30) << "the last 30 samples stay";
  EXPECT_EQ(cell->modems.size(), 4u);
}

// The 40000 bytes of errors alone exceed the limit and are not shortened, so no amount of cutting
// elsewhere can make the document fit. Marshal still returns it, over the limit, and not an error.
TEST(Marshal, LastStageDropsClientsCellularAndSeries) {
  Snapshot s;
  s.interval = 5;
  s.net.series.step = 5;
  s.net.series.rx = std::vector<int64_t>(60, 1);
  auto c = std::make_shared<Clients>();
  c->total = 1;
  c->items = {{.mac = "m", .ip = "", .host = "", .iface = "", .lastSeen = 0}};
  s.clients = c;
  s.cellular = std::make_shared<Cellular>();
  s.errors = {std::string(40000, 'e')};  // never cut
  auto out = Marshal(s);
  ASSERT_TRUE(out);
  EXPECT_GT(out->size(), 32768u);
  // The step stays and the lists turn null, so a dropped series differs from one with no samples,
  // which the minimal document writes as [].
  EXPECT_NE(out->find(R"("series":{"step":5,"rx":null,"tx":null})"), std::string::npos);
  EXPECT_NE(out->find(R"("clients":null)"), std::string::npos);
  EXPECT_EQ(out->find(R"("cellular")"), std::string::npos);
  EXPECT_NE(out->find(std::string(40000, 'e')), std::string::npos);
}

// The later lastSeen comes first, and equal times fall back to the MAC in ascending order. The
// input has b before a, so a sort on time alone that kept the input order would fail.
TEST(SortClients, LastSeenDescendingThenMac) {
  auto client = [](const char* mac, int64_t seen) {
    Client c;
    c.mac = mac;
    c.lastSeen = seen;
    return c;
  };
  std::vector<Client> items = {client("b", 5), client("c", 9), client("a", 5)};
  SortClients(items);
  EXPECT_EQ(items[0].mac, "c");
  EXPECT_EQ(items[1].mac, "a");
  EXPECT_EQ(items[2].mac, "b");
}

}  // namespace
}  // namespace orvd::snapshot
