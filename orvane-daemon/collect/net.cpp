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

namespace {

// A parsed address: IPv4 as 4 bytes, IPv6 as 16.
struct ipAddr {
  bool v6 = false;
  unsigned char b[16] = {};
};

std::optional<ipAddr> parseIP(std::string_view text) {
  std::string s(text);
  ipAddr a;
  if (inet_pton(AF_INET, s.c_str(), a.b) == 1) return a;
  if (inet_pton(AF_INET6, s.c_str(), a.b) == 1) {
    a.v6 = true;
    return a;
  }
  return std::nullopt;
}

bool isV4Mapped(const ipAddr& a) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return a.v6 && std::memcmp(a.b, prefix, 12) == 0;
}

std::string format(const ipAddr& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.b, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string parseDefaultRoute(std::string_view text) {
  std::string best;
  uint64_t bestMetric = 0;
  bool have = false;
  bool first = true;
  forEachLine(text, [&](std::string_view line) {
    if (first) {  // column titles
      first = false;
      return;
    }
    auto f = fields(line);
    if (f.size() < 8 || f[1] != "00000000") return;
    auto flags = parseU64(f[3], 16);
    if (!flags || *flags > 0xffffffffu || (*flags & 0x1) == 0) return;
    auto m = parseU64(f[6], 16);
    uint64_t metric = (m && *m <= 0xffffffffu) ? *m : 0;
    if (!have || metric < bestMetric) {
      have = true;
      bestMetric = metric;
      best = std::string(f[0]);
    }
  });
  return best;
}

std::string pickIPv4(const std::vector<std::string>& addrs) {
  for (const std::string& text : addrs) {
    auto a = parseIP(text);
    if (!a) continue;
    ipAddr v4;
    if (!a->v6) v4 = *a;
    else if (isV4Mapped(*a)) std::memcpy(v4.b, a->b + 12, 4);
    else continue;
    if (v4.b[0] == 127) continue;  // loopback
    return format(v4);
  }
  return "";
}

std::string acceptableIPv6(std::string_view text) {
  auto a = parseIP(text);
  if (!a || !a->v6 || isV4Mapped(*a)) return "";
  static const unsigned char zero[16] = {};
  static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(a->b, zero, 16) == 0 || std::memcmp(a->b, loop, 16) == 0) return "";
  if (a->b[0] == 0xff) return "";                              // multicast
  if (a->b[0] == 0xfe && (a->b[1] & 0xc0) == 0x80) return "";  // link-local
  if ((a->b[0] & 0xfe) == 0xfc) return "";                     // unique-local
  return format(*a);
}

std::string pickIPv6GUA(const std::vector<std::string>& addrs) {
  for (const std::string& text : addrs) {
    std::string ok = acceptableIPv6(text);
    if (!ok.empty()) return ok;
  }
  return "";
}

std::string parseIPv6GUA(std::string_view text) {
  std::string found;
  forEachLine(text, [&](std::string_view line) {
    if (!found.empty()) return;
    if (line.find("temporary") != std::string_view::npos || line.find("deprecated") != std::string_view::npos)
      return;
    auto f = fields(line);
    for (size_t i = 0; i + 1 < f.size() && found.empty(); ++i) {
      if (f[i] != "inet6") continue;
      std::string_view addr = f[i + 1].substr(0, f[i + 1].find('/'));
      found = acceptableIPv6(addr);
    }
  });
  return found;
}

std::string ifaceIPv6GUA(const std::string& name, const orv::proc::Runner& run,
                         const std::vector<std::string>& addrs) {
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
  if (!(dt > 0) || cur < prev) return 0;
  double v = static_cast<double>(cur - prev) / dt;
  if (v >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(v);
}

std::vector<std::string> systemIfaceAddrs(const std::string& name) {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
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

  if (!n.wan.ifname.empty()) {
    const std::string dev = env.at(std::string(paths::netClass) + n.wan.ifname);
    // An unreadable operstate counts as up; only "down" is down.
    n.wan.up = readTrim(dev + "/operstate") != "down";
    std::vector<std::string> addrs = env.ifaceAddrs(n.wan.ifname);
    n.wan.ipv4 = pickIPv4(addrs);
    n.wan.ipv6 = ifaceIPv6GUA(n.wan.ifname, env.run, addrs);
    auto counter = [&](const char* file) { return parseU64(readTrim(dev + "/statistics/" + file)).value_or(0); };
    netCounters cur{.ifname = n.wan.ifname, .rx = counter("rx_bytes"), .tx = counter("tx_bytes"), .ts = t0};
    if (hasNetPrev && netPrev.ifname == cur.ifname) {
      double dt = std::chrono::duration<double>(t0 - netPrev.ts).count();
      n.wan.rxBps = deltaBps(netPrev.rx, cur.rx, dt);
      n.wan.txBps = deltaBps(netPrev.tx, cur.tx, dt);
    }
    netPrev = std::move(cur);
    hasNetPrev = true;
  } else {
    hasNetPrev = false;
  }

  ringRx.push(n.wan.rxBps);
  ringTx.push(n.wan.txBps);
  n.series.step = cfg.Interval;
  n.series.rx = ringRx.slice();
  n.series.tx = ringTx.slice();
  return n;
}

}  // namespace orvd::collect
