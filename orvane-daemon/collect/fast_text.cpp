// Parsers of the fast cycle's input: /proc files, `ip` output, address lists
// and os-release style files. Pure functions of their text.
#include "collect/fast_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "collect/fields.h"
#include "orv/text.h"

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

// Matches ::ffff:0:0/96, the range that carries an IPv4 address in its last four bytes.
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

// For example, 37.25 becomes 372.5, rounds to 373 and returns 37.3.
double round1(double v) { return std::round(v * 10) / 10; }

std::array<double, 3> parseLoadavg(std::string_view text) {
  std::array<double, 3> load{};
  auto f = fields(text);
  // With fewer than three fields all the averages stay 0, even those that are present.
  if (f.size() < 3) return load;
  for (size_t i = 0; i < 3; ++i) load[i] = parseDouble(f[i]).value_or(0);
  return load;
}

int64_t parseProcs(std::string_view text) {
  auto f = fields(text);
  if (f.size() < 4) return 0;
  // In "0.10 0.20 0.30 2/345 6789" the fourth field is "2/345", which gives 345.
  size_t slash = f[3].find('/');
  if (slash == std::string_view::npos) return 0;
  auto v = parseI64(f[3].substr(slash + 1));
  return v && *v > 0 ? *v : 0;
}

cpuTimes parseStatCPU(std::string_view text) {
  cpuTimes t;
  bool found = false;
  forEachLine(text, [&](std::string_view line) {
    // The trailing space keeps the per-CPU lines "cpu0", "cpu1" and so on from matching.
    if (found || !line.starts_with("cpu ")) return;
    found = true;
    auto f = fields(line);
    std::vector<uint64_t> n;
    for (size_t i = 1; i < f.size(); ++i) {
      auto v = parseU64(f[i]);
      if (!v) break;
      n.push_back(*v);
    }
    for (uint64_t v : n) t.total += v;
    // The fourth counter is idle time and the fifth is time waiting for I/O; both count as not
    // busy. "cpu 10 0 5 80 5" gives total 100 and idle 85.
    if (n.size() >= 5) t.idle = n[3] + n[4];
    else if (n.size() == 4) t.idle = n[3];
  });
  return t;
}

double cpuPct(cpuTimes prev, cpuTimes cur) {
  // The counters are unsigned, so a step backwards would wrap to a huge difference; it gives 0, as
  // does an interval without ticks, which would divide by zero. From total 1000 to 1200 and idle
  // 800 to 950, 150 of 200 ticks were idle, so the result is 25.0.
  if (cur.total < prev.total || cur.idle < prev.idle || cur.total == prev.total) return 0;
  double d = static_cast<double>(cur.total - prev.total);
  double i = static_cast<double>(cur.idle - prev.idle);
  if (i > d) return 0;
  return round1(std::min((1 - i / d) * 100, 100.0));
}

std::map<std::string, int64_t> parseMeminfo(std::string_view text) {
  std::map<std::string, int64_t> info;
  forEachLine(text, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() < 2) return;
    std::string_view key = f[0];
    if (key.ends_with(':')) key.remove_suffix(1);
    auto v = parseI64(f[1]);
    // The range is tested before the multiplication, since signed overflow would be undefined.
    if (!v || *v < 0 || *v > INT64_MAX / 1024) return;
    info[std::string(key)] = *v * 1024;
  });
  return info;
}

double pctOf(int64_t used, int64_t total) {
  if (total <= 0) return 0;
  return round1(static_cast<double>(used) / static_cast<double>(total) * 100);
}

memSwap memFromInfo(const std::map<std::string, int64_t>& info) {
  auto get = [&](const char* k) {
    auto it = info.find(k);
    return it == info.end() ? int64_t{0} : it->second;
  };
  memSwap r;
  r.mem.total = get("MemTotal");
  int64_t avail = get("MemAvailable");
  // MemFree stands in when MemAvailable is absent or 0. It leaves out reclaimable cache, so usage
  // then reads higher.
  if (avail == 0) avail = get("MemFree");
  // Clamped so that an available figure above the total, as with a missing MemTotal, cannot give
  // negative usage.
  r.mem.used = std::max<int64_t>(r.mem.total - avail, 0);
  r.mem.pct = pctOf(r.mem.used, r.mem.total);
  r.swap.total = get("SwapTotal");
  r.swap.used = std::max<int64_t>(r.swap.total - get("SwapFree"), 0);
  r.swap.pct = pctOf(r.swap.used, r.swap.total);
  return r;
}

std::string parseCPUModel(std::string_view text) {
  std::string model;
  forEachLine(text, [&](std::string_view line) {
    if (!model.empty()) return;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = orv::text::trimSpace(line.substr(0, colon));
    // The comparison is case-sensitive, so the "processor : 0" index lines of x86 are passed over.
    // A matching key with an empty value leaves the model empty and the search goes on.
    if (key != "Hardware" && key != "Processor" && key != "model name") return;
    model = orv::text::trimSpace(line.substr(colon + 1));
  });
  return model;
}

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
    // An all-zero destination marks a default route. Asking for eight fields first makes the
    // indexing below valid on short lines.
    if (f.size() < 8 || f[1] != "00000000") return;
    auto flags = parseU64(f[3], 16);
    // Bit 0x1 is the route's up flag; a route that is down is ignored.
    if (!flags || *flags > 0xffffffffu || (*flags & 0x1) == 0) return;
    auto m = parseU64(f[6], 16);
    uint64_t metric = (m && *m <= 0xffffffffu) ? *m : 0;
    // The strict comparison lets the earlier line win when metrics are equal.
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
  // The mask compares just the top ten bits, fe80::/10, so fe80 through febf match. The next test
  // likewise covers fc00::/7, that is, both fc and fd.
  if (a->b[0] == 0xfe && (a->b[1] & 0xc0) == 0x80) return "";  // link-local
  if ((a->b[0] & 0xfe) == 0xfc) return "";                     // unique-local
  return format(*a);
}

// Rejected addresses are passed over, so the order of the list decides among the acceptable ones.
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
    // With -o each address shares a line with its flags, so the whole line can be dropped.
    // Temporary addresses rotate and deprecated ones are on their way out, so neither is stable
    // enough to publish.
    if (line.find("temporary") != std::string_view::npos || line.find("deprecated") != std::string_view::npos)
      return;
    auto f = fields(line);
    for (size_t i = 0; i + 1 < f.size() && found.empty(); ++i) {
      if (f[i] != "inet6") continue;
      // "2001:db8::5/64" is cut at the slash; without a slash, find returns npos and the whole
      // field is kept. If acceptableIPv6 refuses the address, found stays empty and later lines
      // are still tried.
      std::string_view addr = f[i + 1].substr(0, f[i + 1].find('/'));
      found = acceptableIPv6(addr);
    }
  });
  return found;
}

}  // namespace orvd::collect
