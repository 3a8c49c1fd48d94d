// The collector: state carried between cycles, the slow cache, and the two
// cycles that the main loop drives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collect/fast_text.h"
#include "collect/uci_show.h"
#include "config/config.h"
#include "metrics/metrics.h"
#include "orv/proc.h"
#include "snapshot/marshal.h"

namespace orvd::collect {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using MonoClock = std::function<std::chrono::steady_clock::time_point()>;

// One bus call within a limit: the reply as `ubus call` prints it, or the
// cause ("Not found", "Request timed out", "Failed to connect to ubus ...").
using BusFn = std::function<std::expected<std::string, std::string>(
    std::chrono::milliseconds limit, const std::string& object, const std::string& method,
    const std::string& json)>;

// The call over the bus daemon's socket, one connection per thread.
std::expected<std::string, std::string> busCall(std::chrono::milliseconds limit,
                                                const std::string& object,
                                                const std::string& method,
                                                const std::string& json);

// What the collectors read from. Production values by default; unit tests
// point `root` at a fixture tree and replace the runner and the OS queries.
struct Env {
  // Prefix of every file path read ("" on the router).
  std::string root;
  // Runs every outside program (uci, ip, ...).
  orv::proc::Runner run = orv::proc::defaultRunner();
  // Every bus call (over the socket: no process per call).
  BusFn bus = busCall;
  // The kernel's host name ("" when it cannot be read).
  std::function<std::string()> hostname;
  // The addresses of an interface in the order the OS lists them, as
  // numeric text ("10.0.0.2", "fe80::1"); empty for no such interface.
  std::function<std::vector<std::string>(const std::string& ifname)> ifaceAddrs;
  // The interface's global IPv6 addresses from the kernel, as `ip -6 -o
  // addr show dev IF scope global` lists them; nullopt runs `ip` instead.
  std::function<std::optional<std::string>(const std::string& ifname)> ipv6Listing;
  // Logical CPUs the process may run on.
  std::function<int64_t()> cores;

  // The production environment.
  static Env system();
  // root + path.
  std::string at(const std::string& path) const { return root + path; }
};

// WAN byte counters and the moment they were read.
struct netCounters {
  std::string ifname;
  uint64_t rx = 0;
  uint64_t tx = 0;
  std::chrono::steady_clock::time_point ts{};
};

// A bounded series of samples, oldest first.
struct ring {
  std::vector<int64_t> buf;
  size_t max = 0;

  // Appends v; when more than max are held, the oldest go so that exactly
  // max remain.
  void push(int64_t v);
  // A fresh copy, oldest first ([] when empty).
  std::vector<int64_t> slice() const { return buf; }
};

inline constexpr size_t ringCapacity = 60;

// RSRP history per modem section.
struct cellularSeriesStore {
  std::map<std::string, ring> rings;

  // Appends v to the section's ring (capacity 60, created on first use).
  void push(const std::string& section, int64_t v);
  // Removes the section's ring.
  void drop(const std::string& section);
  // A copy of the section's samples, oldest first ([] when none).
  std::vector<int64_t> slice(const std::string& section) const;
};

// A cached result of an exec extra probe.
struct execResult {
  std::string val;
  bool ok = false;  // the value counts
  std::chrono::system_clock::time_point expiry{};
};

// Results of the last slow cycle, read by every fast cycle. Guarded by
// Collector::mu. Records behind the pointers are never changed once cached;
// the next slow cycle replaces them.
struct slowCache {
  std::string model;     // board model from the bus, once found
  std::string wanProto;  // protocol of the WAN network interface
  std::shared_ptr<const snapshot::Docker> docker;    // null when absent
  std::shared_ptr<const snapshot::Clients> clients;  // null when absent
  std::shared_ptr<const snapshot::Services> services;
  bool hasServices = false;  // services is valid
  std::shared_ptr<const snapshot::Bandix> bandix;      // null when absent
  std::shared_ptr<const snapshot::Cellular> cellular;
  std::map<std::string, std::string> errs;  // error key -> text
  std::vector<std::string> probeWarns;
};

// One per process. Fast runs on the main loop and Slow on the slow thread;
// they share only `slow`, under `mu` (each keeps to its own other fields).
class Collector {
 public:
  Collector(config::Config cfg, Env env);

  config::Config cfg;
  WallClock now;  // wall time: document timestamps, cache expiries
  cpuTimes prevCPU;
  bool hasPrevCPU = false;
  netCounters netPrev;
  bool hasNetPrev = false;
  ring ringRx;
  ring ringTx;
  // The raw counters of the last fast cycle, published beside its
  // document for the metrics (main loop only).
  metrics::Counters counters;
  cellularSeriesStore cellSeries;
  std::mutex mu;  // guards slow
  slowCache slow;

  // Extra-value cache of the service probes: service id + '\0' + extra name.
  // Lives as long as the collector; only the slow cycle touches it.
  std::map<std::string, execResult> extraCache;
  // `uci -q show` outputs of the cellular and traffic-monitor configs,
  // reused while their files are unchanged; only the slow cycle touches it.
  UciShows uciShows;
  // Monotonic time: rate intervals and cycle durations.
  MonoClock mono;
  Env env;

  // The fast cycle: samples host, system and WAN, joins the slow cache and
  // returns the encoded document (or the encoding error).
  std::expected<std::string, std::string> Fast();
  // The slow cycle: refreshes the slow cache.
  void Slow();

  snapshot::Host hostFast(const std::string& cachedModel);
  snapshot::System systemFast();
  snapshot::Net netFast(std::chrono::steady_clock::time_point t0, const std::string& proto);

 private:
  int64_t cores_ = 0;  // determined once, at construction
  double ticksPerSecond_ = 100;  // the unit of /proc/stat's CPU times
  // The processor model, kept once found: it cannot change while the
  // system runs, and producing /proc/cpuinfo is the dearest read of a
  // cycle on machines with many cores.
  std::string cpuModel_;
};

// A collector on the production environment, with the system clocks.
std::unique_ptr<Collector> New(config::Config cfg);


}  // namespace orvd::collect
