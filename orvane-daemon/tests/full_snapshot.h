// A document with every section filled to its usual maximum, for the
// encoder benchmarks and the tests of the whole document.
#pragma once

#include <string>

#include "snapshot/snapshot.h"

namespace orvd::testdata {

// Uses fixed values only, so each call gives an equal document and encoder results can be compared
// between runs. Sections are built anew on each call, so changing one snapshot does not affect
// another. The function is inline because several sources may include this header.
inline snapshot::Snapshot fullSnapshot() {
  using namespace snapshot;
  Snapshot s;
  s.ts = 1700000000;
  s.interval = 2;
  s.collectMs = 4;
  s.host = {.hostname = "router", .model = "Board X 5G", .release = "OpenWrt 24.10.0", .kernel = "6.6.73",
            .uptime = 123456};
  s.system.load = {0.42, 0.37, 0.31};
  s.system.cpuPct = 12.5;
  // The percentages are written by hand and match the sizes: 384 MiB of 1024 MiB is 37.5, and 64
  // MiB of 128 MiB below is 50. Change them together.
  s.system.mem = {.total = 1073741824, .used = 402653184, .pct = 37.5};
  s.system.rootfs = {.total = 134217728, .used = 67108864, .pct = 50};
  s.system.tempC = 51.3;
  s.system.cpuModel = "ARMv8 Processor rev 4";
  s.system.cores = 4;
  s.system.cpuMhz = 1300;
  s.system.cpuMaxMhz = 2000;
  s.system.procs = 180;
  s.net.wan = {.up = true, .ifname = "wwan0", .proto = "qmi", .ipv4 = "100.64.12.34",
               .ipv6 = "2001:db8:1234::1", .rxBps = 1234567, .txBps = 234567};
  s.net.series.step = 2;
  // Sixty rising samples, from 1000000 to 1072806 for rx and from 200000 to 218939 for tx, so
  // neighbouring numbers differ in their digits. Both lists are used without being created here,
  // so a new Snapshot must already hold them.
  for (int i = 0; i < 60; ++i) {
    s.net.series.rx->push_back(1000000 + i * 1234);
    s.net.series.tx->push_back(200000 + i * 321);
  }
  auto d = std::make_shared<Docker>();
  d->available = true;
  // The counts are set on their own and are not derived from the containers added below.
  d->running = 7;
  d->total = 8;
  d->images = 12;
  d->unhealthy = {"db"};
  d->version = "27.3.1";
  d->driver = "overlay2";
  d->rootDir = "/opt/docker";
  d->cpus = 4;
  d->memTotal = 1073741824;
  d->networks = 3;
  d->volumes = 5;
  // Eight entries is also the most that the container digest keeps.
  for (int i = 0; i < 8; ++i)
    d->containers.push_back({.name = "app" + std::to_string(i), .image = "registry/app:1." + std::to_string(i),
                             .state = "running", .status = "Up 3 days (healthy)"});
  s.docker = d;
  auto c = std::make_shared<Clients>();
  // The total is larger than the 32 items listed, so a writer that used the length of the list in
  // its place would show up.
  c->total = 40;
  // Starting the last MAC part at 10 keeps it at two digits, from 10 to 41, and the addresses run
  // from .100 to .131. The interface alternates, and each client was last seen one second before
  // the previous one.
  for (int i = 0; i < 32; ++i)
    c->items.push_back({.mac = "aa:bb:cc:dd:ee:" + std::to_string(10 + i), .ip = "192.168.1." + std::to_string(100 + i),
                        .host = "device-" + std::to_string(i), .iface = i % 2 ? "phy0-ap0" : "br-lan",
                        .lastSeen = 1700000000 - i});
  s.clients = c;
  auto svc = std::make_shared<Services>();
  // Each entry mixes a bool with strings, so both kinds of value pass through the encoder.
  for (const char* id : {"dnsmasq", "dropbear", "firewall", "network", "odhcpd", "uhttpd", "bandix", "docker"})
    (*svc)[id] = {{"running", true}, {"title", std::string(id)}, {"version", std::string("1.2.3")}};
  s.services = svc;
  auto b = std::make_shared<Bandix>();
  b->available = true;
  b->devices = 12;
  b->online = 9;
  b->wan = BandixWAN{.rxBps = 1200000, .txBps = 230000};
  b->limits = BandixLimits{.defaultRxBps = 0, .defaultTxBps = 0, .whitelistEnabled = true, .whitelistCount = 3,
                           .scheduleCount = 1, .quotaCount = 2};
  // The MAC is built from a zero and one digit, so this count must stay at ten or below. Only the
  // first entry sets wl and only the second sets q, while sch cycles through 0, 1 and 2, which
  // gives rows with differing flags.
  for (int i = 0; i < 8; ++i)
    b->top.push_back({.mac = "aa:bb:cc:dd:ee:0" + std::to_string(i), .host = "host" + std::to_string(i),
                      .ip = "192.168.1." + std::to_string(20 + i), .rxB = 123456789, .txB = 23456789, .pct = 12.5,
                      .rxR = 100000, .txR = 20000, .wl = i == 0, .sch = i % 3, .q = i == 1});
  b->conn = BandixConn{.total = 420, .tcp = 300, .udp = 120};
  b->dns = BandixDNS{.queries = 9876};
  s.bandix = b;
  auto cell = std::make_shared<Cellular>();
  cell->available = true;
  cell->updated = 1700000000;
  cell->capabilities = CellularCaps{.at = true, .sms = true, .simSwitch = true, .stats = true, .temp = true};
  // Gives modem0 and modem1, alike except for their id.
  for (int i = 0; i < 2; ++i) {
    CellularModem m;
    m.id = "modem" + std::to_string(i);
    m.model = "VX520-GL";
    m.vendor = "Vendor";
    m.firmware = "VX520GLR03A03M4G";
    m.tempC = 45.0;
    m.registered = true;
    m.operatorName = "Operator";
    m.networkMode = "5G NSA";
    m.atPort = "/dev/ttyUSB2";
    m.cellInfo = CellularCellInfo{.networkMode = "NR5G-NSA", .duplex = "FDD", .mcc = "262", .mnc = "01",
                                  .tac = "ABCD", .cellId = "1234567", .pci = "123", .arfcn = "1300", .band = "B3",
                                  .ulBandwidth = "20", .dlBandwidth = "20", .scs = ""};
    // The series is created empty here because the loop below writes through it.
    CellularSignal sig{.rsrp = -95, .rsrq = -11.5, .sinr = 13.2, .rssi = -65, .qualityPct = 46.9,
                       .series = CellularSeries{}};
    // Values fall from -90 to -99 and start over, six times in 60 samples. They are filled in
    // before the signal is assigned to the modem, which would otherwise get an empty series.
    for (int k = 0; k < 60; ++k) sig.series->rsrp.push_back(-90 - k % 10);
    m.signal = sig;
    // Index 0 is the one pcc cell and the other two are scc, on bands B1 to B3.
    for (int k = 0; k < 3; ++k)
      m.servingCells.push_back({.role = k ? "scc" : "pcc", .rat = "LTE", .band = "B" + std::to_string(k + 1),
                                .channel = "1300", .channelType = "EARFCN", .pci = "123", .dlBandwidth = "20",
                                .ulBandwidth = "20", .scs = ""});
    m.dial = CellularDial{.running = true, .ipv4 = "100.64.12.34", .rxBps = 120000, .txBps = 23000};
    m.traffic = CellularTraffic{.available = true, .updatedAt = 1700000000, .rxBytes = 123456789,
                                .txBytes = 2345678, .reset = CellularReset{.enabled = true, .type = "month",
                                                                             .hour = 0, .day = 1}};
    m.sim = CellularSIM{.status = "ready", .slot = "1", .isp = "Operator", .switchable = true};
    m.settings = CellularSettings{.usbMode = "rmnet", .prefer = "5G", .lockband = {"1", "3", "7", "20"}};
    m.capabilities = CellularModemCaps{.at = true, .sms = true, .simSwitch = true, .stats = true,
                                       .currentBand = true, .temp = true};
    // The modem goes in last, once all its parts are set, since the list takes a copy.
    cell->modems.push_back(m);
  }
  s.cellular = cell;
  // These lines are plain data: the docker and cellular sections are filled as well, so the
  // document carries errors and full sections at once.
  s.errors = {"cellular: modem1.get_sim failed", "docker: socket unavailable"};
  return s;
}

}  // namespace orvd::testdata
