// The status document: plain records in the order their keys are written
// and the client ordering (the size-limited encoder is in marshal.h).
//
// Field names are the JSON keys in lowerCamel ("rx_bps" is rxBps). Field
// types carry the encoding rules:
//   - a plain field is always written (possibly 0, "" or false) unless its
//     comment says "omit when empty" (left out when 0, "", false or []);
//   - std::optional<Record> is a record that may be absent: left out when
//     absent where the comment says "omit", written as null otherwise;
//   - std::optional<number> is a value that is left out (or null, where the
//     comment says so) when absent, and written when present even if 0;
//   - std::shared_ptr<const Record> is a section cached by the slow cycle and
//     shared read-only by every document built from the cache. Nothing ever
//     changes a record behind such a pointer; Marshal cuts copies.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvd::snapshot {

// ---- host, system, network (fast cycle) ------------------------------------

struct Host {
  std::string hostname;
  std::string model;
  std::string release;
  std::string kernel;
  int64_t uptime = 0;  // seconds since boot
};

struct Bytes {
  int64_t total = 0;  // bytes
  int64_t used = 0;   // bytes
  double pct = 0;     // used/total in percent, one decimal; 0 when total is 0
};

struct System {
  std::array<double, 3> load{};  // 1, 5 and 15 minute load averages
  double cpuPct = 0;             // percent, one decimal
  Bytes mem;
  Bytes swap;
  Bytes rootfs;
  std::optional<double> tempC;   // null when no sensor is readable
  std::string cpuModel;          // omit when empty
  int64_t cores = 0;             // omit when empty
  int64_t cpuMhz = 0;            // omit when empty
  int64_t cpuMaxMhz = 0;         // omit when empty
  int64_t procs = 0;             // omit when empty
};

struct WAN {
  bool up = false;
  std::string ifname;  // default-route interface, "" when there is none
  std::string proto;
  std::string ipv4;
  std::string ipv6;    // omit when empty
  int64_t rxBps = 0;   // bytes per second
  int64_t txBps = 0;
};

struct Series {
  int64_t step = 0;  // seconds between samples (the interval)
  // Oldest first, at most 60. Always lists ([] when empty); null (nullopt)
  // only after the last stage of the size limit.
  std::optional<std::vector<int64_t>> rx = std::vector<int64_t>{};
  std::optional<std::vector<int64_t>> tx = std::vector<int64_t>{};
};

struct Net {
  WAN wan;
  Series series;
};

// ---- docker -----------------------------------------------------------------

struct DockerContainer {
  std::string name;    // always
  std::string image;   // omit when empty
  std::string state;   // omit when empty
  std::string status;  // omit when empty
};

struct Docker {
  bool available = false;
  int64_t running = 0;
  int64_t total = 0;
  int64_t images = 0;
  std::vector<std::string> unhealthy;  // always, [] when empty (at most 8)
  std::string version;                 // omit when empty
  std::string driver;                  // omit when empty
  std::string rootDir;                 // omit when empty ("root_dir")
  int64_t cpus = 0;                    // omit when empty
  int64_t memTotal = 0;                // omit when empty, bytes
  int64_t networks = 0;                // omit when empty
  int64_t volumes = 0;                 // omit when empty
  std::vector<DockerContainer> containers;  // omit when empty (at most 8)
};

// ---- clients ----------------------------------------------------------------

struct Client {
  std::string mac;  // lower case
  std::string ip;
  std::string host;
  std::string iface;
  int64_t lastSeen = 0;  // Unix seconds
};

struct Clients {
  int64_t total = 0;          // number of clients found
  std::vector<Client> items;  // always, [] when empty (at most 32)
};

// Larger lastSeen first; equal lastSeen by mac ascending (bytes).
void SortClients(std::vector<Client>& items);

// ---- services ---------------------------------------------------------------

// One member of a service object: "running" is a bool, "title" and the
// extras are strings (an extra named "running" replaces the bool).
using ServiceValue = std::variant<bool, std::string>;
// A service object; members are written in ascending key order.
using Service = std::map<std::string, ServiceValue>;
// Service id -> service object, ascending id order.
using Services = std::map<std::string, Service>;

// ---- bandix -----------------------------------------------------------------

struct BandixWAN {
  int64_t rxBps = 0;
  int64_t txBps = 0;
};

struct BandixLimits {
  int64_t defaultRxBps = 0;
  int64_t defaultTxBps = 0;
  bool whitelistEnabled = false;
  int64_t whitelistCount = 0;  // omit when empty
  int64_t scheduleCount = 0;   // omit when empty
  int64_t quotaCount = 0;      // omit when empty
};

struct BandixTop {
  std::string mac;
  std::string host;
  std::string ip;
  int64_t rxB = 0;  // bytes ("rx_b")
  int64_t txB = 0;
  double pct = 0;
  int64_t rxR = 0;  // ("rx_r")
  int64_t txR = 0;
  bool wl = false;  // omit when empty
  int64_t sch = 0;  // omit when empty
  bool q = false;   // omit when empty
};

struct BandixConn {
  int64_t total = 0;
  int64_t tcp = 0;
  int64_t udp = 0;
};

struct BandixDNS {
  int64_t queries = 0;
};

struct Bandix {
  bool available = false;
  int64_t devices = 0;                  // omit when empty
  int64_t online = 0;                   // omit when empty
  std::optional<BandixWAN> wan;         // omit when absent
  std::optional<BandixLimits> limits;   // omit when absent
  std::vector<BandixTop> top;           // omit when empty (at most 8)
  std::optional<BandixConn> conn;       // omit when absent
  std::optional<BandixDNS> dns;         // omit when absent
};

// ---- cellular ---------------------------------------------------------------

struct CellularCaps {
  bool at = false;
  bool sms = false;
  bool simSwitch = false;
  bool stats = false;
  bool temp = false;
};

// Every field omit when empty. Uplink before downlink bandwidth here.
struct CellularCellInfo {
  std::string networkMode;
  std::string duplex;
  std::string mcc;
  std::string mnc;
  std::string tac;
  std::string cellId;
  std::string pci;
  std::string arfcn;
  std::string band;
  std::string ulBandwidth;
  std::string dlBandwidth;
  std::string scs;
};

struct CellularSeries {
  int64_t step = 10;          // seconds between samples
  std::vector<int64_t> rsrp;  // oldest first, at most 60
};

// Each member left out when absent and written when present, even if 0.
struct CellularSignal {
  std::optional<int64_t> rsrp;       // dBm
  std::optional<double> rsrq;        // dB
  std::optional<double> sinr;        // dB
  std::optional<int64_t> rssi;       // dBm
  std::optional<double> qualityPct;  // percent
  std::optional<CellularSeries> series;
};

// Every field omit when empty. Downlink before uplink bandwidth here.
struct CellularCell {
  std::string role;
  std::string rat;
  std::string band;
  std::string channel;
  std::string channelType;
  std::string pci;
  std::string dlBandwidth;
  std::string ulBandwidth;
  std::string scs;
};

struct CellularDial {
  bool running = false;  // always
  std::string ipv4;      // omit when empty
  int64_t rxBps = 0;     // omit when empty
  int64_t txBps = 0;     // omit when empty
};

struct CellularReset {
  bool enabled = false;  // always
  std::string type;      // omit when empty
  int64_t hour = 0;      // omit when empty
  int64_t day = 0;       // omit when empty
};

struct CellularTraffic {
  bool available = false;  // always
  int64_t updatedAt = 0;   // omit when empty
  int64_t rxBytes = 0;     // omit when empty
  int64_t txBytes = 0;     // omit when empty
  std::optional<CellularReset> reset;  // omit when absent
};

struct CellularSIM {
  std::string status;      // omit when empty
  std::string slot;        // omit when empty
  std::string isp;         // omit when empty
  bool switchable = false; // always
};

struct CellularSettings {
  std::string usbMode;                // omit when empty
  std::string prefer;                 // omit when empty
  std::vector<std::string> lockband;  // omit when empty (at most 4)
};

struct CellularModemCaps {
  bool at = false;
  bool sms = false;
  bool simSwitch = false;
  bool stats = false;
  bool currentBand = false;
  bool temp = false;
};

struct CellularModem {
  std::string id;             // always: the modem's configuration section
  std::string model;          // omit when empty
  std::string vendor;         // omit when empty
  std::string firmware;       // omit when empty
  std::optional<double> tempC;  // omit when absent
  bool registered = false;    // always
  std::string operatorName;   // "operator"; omit when empty
  std::string networkMode;    // omit when empty
  std::string atPort;         // omit when empty
  int64_t voltageMv = 0;      // omit when empty
  std::string connectStatus;  // omit when empty
  std::string networkType;    // omit when empty
  int64_t cqiUl = 0;          // omit when empty
  int64_t cqiDl = 0;          // omit when empty
  int64_t ambrUl = 0;         // omit when empty
  int64_t ambrDl = 0;         // omit when empty
  std::optional<CellularCellInfo> cellInfo;      // omit when absent
  std::optional<CellularSignal> signal;          // omit when absent
  std::vector<CellularCell> servingCells;        // omit when empty (at most 4)
  std::optional<CellularDial> dial;              // omit when absent
  std::optional<CellularTraffic> traffic;        // omit when absent
  std::optional<CellularSIM> sim;                // omit when absent
  std::optional<CellularSettings> settings;      // omit when absent
  std::optional<CellularModemCaps> capabilities; // omit when absent
};

struct Cellular {
  bool available = false;                    // always
  int64_t updated = 0;                       // omit when empty, Unix seconds
  std::optional<CellularCaps> capabilities;  // omit when absent
  std::vector<CellularModem> modems;         // omit when empty (at most 4)
  std::vector<std::string> errors;           // omit when empty
};

// ---- the document -----------------------------------------------------------

struct Snapshot {
  int64_t v = 1;          // format version
  int64_t ts = 0;         // Unix seconds at the end of the fast cycle
  int64_t interval = 0;   // fast-cycle period, seconds
  int64_t collectMs = 0;  // fast-cycle duration, milliseconds
  Host host;
  System system;
  Net net;
  std::shared_ptr<const Docker> docker;      // null when absent
  std::shared_ptr<const Clients> clients;    // null when absent
  std::shared_ptr<const Services> services;  // null when absent
  std::shared_ptr<const Bandix> bandix;      // omit when absent
  std::shared_ptr<const Cellular> cellular;  // omit when absent
  std::vector<std::string> errors;           // always, [] when empty
};

}  // namespace orvd::snapshot
