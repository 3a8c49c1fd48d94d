// The WAN interface: default route, state, addresses and traffic rates.
#include "collect/net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cmath>
#include <cstring>

#include "collect/collect.h"
#include "collect/fields.h"
#include "orv/fsx.h"
#include "paths.h"

namespace orvd::collect {

std::string ifaceIPv6GUA(const std::string& name, const orv::proc::Runner& run,
                         const std::vector<std::string>& addrs,
                         const std::optional<std::string>& kernelListing) {
  // A listing that is present settles the matter: even when it yields no stable address, `ip` is
  // not started and the plain list decides. Only nullopt leads to the command below.
  if (kernelListing) {
    std::string v = parseIPv6GUA(*kernelListing);
    return v.empty() ? pickIPv6GUA(addrs) : v;
  }
  orv::proc::Options opt;
  opt.timeout = paths::ipTimeout;
  opt.capture = orv::proc::Capture::Combined;
  orv::proc::Result r = run({paths::ipProgram, "-6", "-o", "addr", "show", "dev", name, "scope", "global"}, opt);
  if (r.ok()) {
    std::string v = parseIPv6GUA(r.output);
    if (!v.empty()) return v;
  }
  return pickIPv6GUA(addrs);
}

int64_t deltaBps(uint64_t prev, uint64_t cur, double dt) {
  // Written as !(dt > 0) so that a NaN is refused too. The cur < prev test must come before the
  // unsigned subtraction, which would wrap to a huge rate after a counter reset. From 1000 to 4000
  // bytes in 2 s gives 1500.
  if (!(dt > 0) || cur < prev) return 0;
  double v = static_cast<double>(cur - prev) / dt;
  // Converting a double beyond the int64_t range is undefined, so values near 2^63 (about 9.22e18)
  // are capped first.
  if (v >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(v);
}

std::vector<std::string> systemIfaceAddrs(const std::string& name) {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs gives one entry per address, so a name can recur, and ifa_addr may be null.
    if (i->ifa_addr == nullptr || name != i->ifa_name) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    out.emplace_back(buf);
  }
  freeifaddrs(list);
  return out;
}

snapshot::Net Collector::netFast(std::chrono::steady_clock::time_point t0, const std::string& proto) {
  snapshot::Net n;
  n.wan.proto = proto;
  std::string route;
  orv::fsx::readFile(env.at(paths::procNetRoute), route);
  n.wan.ifname = parseDefaultRoute(route);
  counters.wanIf = n.wan.ifname;
  // Cleared first, so a cycle without a default route does not leave the previous interface's
  // counts behind.
  counters.wanRxBytes.reset();
  counters.wanTxBytes.reset();

  if (!n.wan.ifname.empty()) {
    const std::string dev = env.at(std::string(paths::netClass) + n.wan.ifname);
    // An unreadable operstate counts as up; only "down" is down.
    n.wan.up = orv::fsx::readTrimmed(dev + "/operstate") != "down";
    std::vector<std::string> addrs = env.ifaceAddrs(n.wan.ifname);
    n.wan.ipv4 = pickIPv4(addrs);
    n.wan.ipv6 = ifaceIPv6GUA(n.wan.ifname, env.run, addrs, env.ipv6Listing(n.wan.ifname));
    auto counter = [&](const char* file) { return parseU64(orv::fsx::readTrimmed(dev + "/statistics/" + file)); };
    std::optional<uint64_t> rx = counter("rx_bytes"), tx = counter("tx_bytes");
    counters.wanRxBytes = rx;
    counters.wanTxBytes = tx;
    netCounters cur{.ifname = n.wan.ifname, .rx = rx.value_or(0), .tx = tx.value_or(0), .ts = t0};
    // A rate needs two samples of the same interface; the first cycle and the one after a WAN
    // change report 0.
    if (hasNetPrev && netPrev.ifname == cur.ifname) {
      double dt = std::chrono::duration<double>(t0 - netPrev.ts).count();
      n.wan.rxBps = deltaBps(netPrev.rx, cur.rx, dt);
      n.wan.txBps = deltaBps(netPrev.tx, cur.tx, dt);
    }
    netPrev = std::move(cur);
    hasNetPrev = true;
  } else {
    // Forgetting the sample makes the first cycle after an outage report 0 instead of an average
    // over the gap.
    hasNetPrev = false;
  }

  // Pushed without a WAN too, as 0, so both series advance one step per call.
  ringRx.push(n.wan.rxBps);
  ringTx.push(n.wan.txBps);
  n.series.step = cfg.Interval;
  n.series.rx = ringRx.slice();
  n.series.tx = ringTx.slice();
  return n;
}

}  // namespace orvd::collect
