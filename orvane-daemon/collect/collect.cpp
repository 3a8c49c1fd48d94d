// The collector object, its rings, the fast cycle, and the small readers
// every collector shares.
#include "collect/collect.h"
#include "collect/netlink.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "collect/net.h"
#include "orv/fsx.h"
#include "orv/text.h"

namespace orvd::collect {

namespace {

std::string kernelHostname() {
  // Zeroed, and the call is told one byte less, so the name is terminated even if it gets cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// Counts the affinity mask first, so CPUs closed to this process are left out. The online count is
// the fallback, and the result is at least 1.
int64_t usableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

}  // namespace

Env Env::system() {
  Env e;
  e.hostname = kernelHostname;
  e.ifaceAddrs = systemIfaceAddrs;
  e.ipv6Listing = netlinkIPv6Listing;
  e.cores = usableCPUs;
  return e;
}

Collector::Collector(config::Config c, Env e)
    : cfg(std::move(c)),
      now([] { return std::chrono::system_clock::now(); }),
      mono([] { return std::chrono::steady_clock::now(); }),
      env(std::move(e)) {
  ringRx.max = ringCapacity;
  ringTx.max = ringCapacity;
  if (!env.hostname) env.hostname = [] { return std::string(); };
  if (!env.ifaceAddrs) env.ifaceAddrs = [](const std::string&) { return std::vector<std::string>{}; };
  if (!env.ipv6Listing) env.ipv6Listing = [](const std::string&) { return std::optional<std::string>(); };
  cores_ = env.cores ? env.cores() : 0;
  // If the system gives no tick rate, the default of 100 stays.
  if (long hz = sysconf(_SC_CLK_TCK); hz > 0) ticksPerSecond_ = static_cast<double>(hz);
}

std::unique_ptr<Collector> New(config::Config cfg) {
  return std::make_unique<Collector>(std::move(cfg), Env::system());
}

void ring::push(int64_t v) {
  buf.push_back(v);
  // With max 60 and 61 samples held, one goes from the front. A max of 0 would keep nothing, so it
  // must be set before the first push.
  if (buf.size() > max) buf.erase(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(max));
}

void cellularSeriesStore::push(const std::string& section, int64_t v) {
  auto [it, created] = rings.try_emplace(section);
  if (created) it->second.max = ringCapacity;
  it->second.push(v);
}

void cellularSeriesStore::drop(const std::string& section) { rings.erase(section); }

std::vector<int64_t> cellularSeriesStore::slice(const std::string& section) const {
  auto it = rings.find(section);
  return it == rings.end() ? std::vector<int64_t>{} : it->second.slice();
}

std::expected<std::string, std::string> Collector::Fast() {
  auto t0 = mono();

  snapshot::Snapshot s;
  std::string model;
  std::string proto;
  {
    // Held only while texts and shared pointers are copied. Sampling and encoding run without it,
    // so they never hold up the slow thread.
    std::lock_guard lock(mu);
    model = slow.model;
    proto = slow.wanProto;
    s.docker = slow.docker;
    s.clients = slow.clients;
    s.bandix = slow.bandix;
    s.cellular = slow.cellular;
    if (slow.hasServices) s.services = slow.services;
    s.errors.reserve(slow.errs.size() + slow.probeWarns.size());
    for (const auto& [key, text] : slow.errs) s.errors.push_back(text);
    for (const std::string& w : slow.probeWarns) s.errors.push_back(w);
  }
  s.v = 1;
  s.interval = cfg.Interval;
  s.host = hostFast(model);
  s.system = systemFast();
  s.net = netFast(t0, proto);
  // Orders by text, as the cached errors come by key with the probe warnings after them; the same
  // set then always reads the same.
  std::sort(s.errors.begin(), s.errors.end());

  s.ts = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  // Taken before encoding, so the duration covers the sampling but not Marshal.
  s.collectMs = std::chrono::duration_cast<std::chrono::milliseconds>(mono() - t0).count();
  return snapshot::Marshal(s);
}

}  // namespace orvd::collect
