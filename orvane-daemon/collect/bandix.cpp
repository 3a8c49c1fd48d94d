#include "collect/bandix.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include <orv/json.h>

#include "collect/ubus.h"
#include "paths.h"

namespace orvd::collect {

namespace {

using orv::json::Record;
using orv::json::Value;

// The B fields feed the ranking and the percentages, the R fields the WAN rates.
struct device {
  std::string mac, ip4, host;
  int64_t last = 0, rxB = 0, txB = 0, rxR = 0, txR = 0;
};

// a + b held at the 64-bit limits: the bridge may reply any numbers.
int64_t addSat(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

std::expected<snapshot::Bandix, std::string> buildBandix(
    std::string_view status, const std::optional<std::string>& limits,
    const std::optional<std::string>& conn, const std::optional<std::string>& dns,
    std::chrono::system_clock::time_point now, int64_t offlineTimeout) {
  auto env = decodeEnvelope(status);
  if (!env) return std::unexpected(kErrBandixStatus);
  if (!env->ok)
    return std::unexpected("bandix: " + (env->message.empty() ? "upstream error" : env->message));
  auto lim = parseBandixLimits(limits);

  std::vector<device> devices;
  {
    // A successful envelope must still carry data. A missing list inside it means no devices, but
    // one malformed device fails the whole summary.
    if (!env->hasData) return std::unexpected(kErrBandixData);
    Record top(env->data, true);
    std::vector<const Value*> items;
    if (!top.ok() || !listOf(top, "d", items)) return std::unexpected(kErrBandixData);
    for (const Value* item : items) {
      device d;
      Record r(*item, true);
      r.get("mac", d.mac)
          .get("ip4", d.ip4)
          .get("host", d.host)
          .get("last", d.last)
          .get("t_rx_b", d.rxB)
          .get("t_tx_b", d.txB)
          .get("w_rx_r", d.rxR)
          .get("w_tx_r", d.txR);
      if (!r.ok()) return std::unexpected(kErrBandixData);
      devices.push_back(std::move(d));
    }
  }

  snapshot::Bandix b;
  b.available = true;
  b.devices = static_cast<int64_t>(devices.size());
  b.wan = snapshot::BandixWAN{};
  if (lim) b.limits = lim->limits;
  const int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // A timeout too large to convert to milliseconds is held at the maximum instead of overflowing.
  const int64_t offlineMs = offlineTimeout > INT64_MAX / 1000 ? INT64_MAX : offlineTimeout * 1000;
  int64_t total = 0;
  for (const auto& d : devices) {
    // Values from 1 to 999999999999 are taken as seconds and scaled, so 1700000000 becomes
    // 1700000000000; larger ones are taken as milliseconds already.
    int64_t lastMs = (d.last >= 1 && d.last <= 999999999999) ? d.last * 1000 : d.last;
    // A time of zero or less does not count as online. One ahead of the local clock does, since
    // the difference is negative.
    if (lastMs > 0 && nowMs - lastMs <= offlineMs) b.online++;
    b.wan->rxBps = addSat(b.wan->rxBps, d.rxR);
    b.wan->txBps = addSat(b.wan->txBps, d.txR);
    snapshot::BandixTop t;
    t.mac = d.mac;
    t.host = d.host;
    t.ip = d.ip4;
    t.rxB = d.rxB;
    t.txB = d.txB;
    t.rxR = d.rxR;
    t.txR = d.txR;
    if (lim) {
      // The digest is keyed by lower-case MAC, so the lookup has to fold case too.
      std::string m = lowerASCII(d.mac);
      t.wl = lim->whitelist.count(m) > 0;
      auto s = lim->schedules.find(m);
      t.sch = s == lim->schedules.end() ? 0 : s->second;
      t.q = lim->quotas.count(m) > 0;
    }
    b.top.push_back(std::move(t));
    total = addSat(total, addSat(d.rxB, d.txB));
  }
  // The stable sort keeps devices with equal traffic in the bridge's order.
  std::stable_sort(b.top.begin(), b.top.end(), [](const auto& x, const auto& y) {
    return addSat(x.rxB, x.txB) > addSat(y.rxB, y.txB);
  });
  // The online count, WAN rates and total already cover all devices, so the percentages of the
  // remaining rows may add up to less than 100.
  if (b.top.size() > kBandixTopMax) b.top.resize(kBandixTopMax);
  if (total > 0)
    for (auto& t : b.top)
      t.pct = round1(static_cast<double>(addSat(t.rxB, t.txB)) / static_cast<double>(total) * 100);

  if (conn)
    if (auto c = parseBandixConn(conn)) b.conn = *c;
  if (dns)
    if (auto q = parseBandixDNS(dns)) b.dns = snapshot::BandixDNS{*q};
  return b;
}

std::expected<snapshot::Bandix, std::string> collectBandix(
    std::chrono::system_clock::time_point now, UciShows& uci, const Env& env) {
  snapshot::Bandix off;
  struct stat st{};
  if (::stat(env.at(paths::bandixBridge).c_str(), &st) != 0) return off;
  CmdOut show = uci.show("bandix", env);
  bandixSettings set = parseBandixUCI(show.output);
  if (!set.traffic) return off;

  auto call = [&](const char* method) -> std::optional<std::string> {
    auto r = ubusCall(paths::bandixObject, method, env);
    if (!r) return std::nullopt;
    return std::move(*r);
  };
  auto status = call("status");
  if (!status) return std::unexpected(kErrBandixBridge);
  auto limits = call("limits");
  std::optional<std::string> conn, dns;
  if (set.connections) conn = call("connections");
  if (set.dns) dns = call("dns_stats");
  auto b = buildBandix(*status, limits, conn, dns, now, set.offlineTimeout);
  if (b && b->devices == 0) return off;
  return b;
}

}  // namespace orvd::collect
