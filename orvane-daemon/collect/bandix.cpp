#include "collect/bandix.h"

#include <sys/stat.h>

#include <algorithm>

#include <orv/json.h>
#include <orv/text.h>

#include "collect/ubus.h"

namespace orvd::collect {

namespace {

using orv::json::Record;
using orv::json::Value;

// The reply envelope: {"ok": bool, "data": any, "error": {"code","message"}}.
struct envelope {
  bool ok = false;
  Value data;  // discarded when missing
  bool hasData = false;
  std::string message;
};

std::optional<envelope> decodeEnvelope(std::string_view text) {
  auto doc = orv::json::parse(text);
  if (!doc) return std::nullopt;
  envelope e;
  Record r(*doc, true);
  r.get("ok", e.ok);
  if (doc->is_object()) {
    auto it = doc->find("data");
    if (it != doc->end()) {
      e.data = *it;
      e.hasData = true;
    }
  }
  if (const Value* err = r.member("error")) {
    std::string code;
    Record re(*err, true);
    re.get("code", code).get("message", e.message);
    if (!re.ok()) return std::nullopt;
  }
  if (!r.ok()) return std::nullopt;
  return e;
}

// The "data" of a successful envelope, or nothing.
std::optional<Value> okData(const std::optional<std::string>& reply) {
  if (!reply) return std::nullopt;
  auto e = decodeEnvelope(*reply);
  if (!e || !e->ok || !e->hasData) return std::nullopt;
  return std::move(e->data);
}

// Items of the list `name` inside `v` (null or missing: none). False when the
// shape is wrong.
bool listOf(Record& r, const char* name, std::vector<const Value*>& out) {
  const Value* l = r.member(name);
  if (!l) return true;
  if (!l->is_array()) return false;
  for (const auto& item : *l) out.push_back(&item);
  return true;
}

bool macsOf(const std::vector<const Value*>& items, std::vector<std::string>& macs) {
  for (const Value* item : items) {
    std::string mac;
    Record r(*item, true);
    r.get("mac", mac);
    if (!r.ok()) return false;
    macs.push_back(std::move(mac));
  }
  return true;
}

struct device {
  std::string mac, ip4, host;
  int64_t last = 0, rxB = 0, txB = 0, rxR = 0, txR = 0;
};

}  // namespace

bandixSettings parseBandixUCI(std::string_view text) {
  bandixSettings s;
  for (std::string_view raw : orv::text::split(text, '\n')) {
    std::string_view line = orv::text::trimSpace(raw);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view key = line.substr(0, eq);
    std::string val = orv::text::unquote(line.substr(eq + 1));
    if (key == "bandix.traffic.enabled") s.traffic = val == "1";
    else if (key == "bandix.connections.enabled") s.connections = val == "1";
    else if (key == "bandix.dns.enabled") s.dns = val == "1";
    else if (key == "bandix.traffic.offline_timeout") {
      if (auto n = orv::text::parseInt(val); n && *n > 0) s.offlineTimeout = *n;
    }
  }
  return s;
}

std::optional<bandixLimitsDigest> parseBandixLimits(const std::optional<std::string>& reply) {
  auto data = okData(reply);
  if (!data) return std::nullopt;
  Record top(*data, true);
  bool enabled = false;
  int64_t rx = 0, tx = 0;
  std::vector<std::string> white, sched, quota;
  if (const Value* w = top.member("whitelist")) {
    Record rw(*w, true);
    rw.get("enabled", enabled)
        .get("default_wan_rx_rate_limit", rx)
        .get("default_wan_tx_rate_limit", tx)
        .get("macs", white);
    if (!rw.ok()) return std::nullopt;
  }
  for (auto [outer, inner, macs] : {std::tuple{"schedule", "limits", &sched},
                                    std::tuple{"quotas", "quotas", &quota}}) {
    const Value* v = top.member(outer);
    if (!v) continue;
    Record r(*v, true);
    std::vector<const Value*> items;
    if (!r.ok() || !listOf(r, inner, items) || !macsOf(items, *macs)) return std::nullopt;
  }
  if (!top.ok()) return std::nullopt;

  bandixLimitsDigest d;
  d.limits.defaultRxBps = rx;
  d.limits.defaultTxBps = tx;
  d.limits.whitelistEnabled = enabled;
  d.limits.whitelistCount = static_cast<int64_t>(white.size());
  d.limits.scheduleCount = static_cast<int64_t>(sched.size());
  d.limits.quotaCount = static_cast<int64_t>(quota.size());
  for (const auto& m : white)
    if (!m.empty()) d.whitelist.insert(lowerASCII(m));
  for (const auto& m : sched)
    if (!m.empty()) d.schedules[lowerASCII(m)]++;
  for (const auto& m : quota)
    if (!m.empty()) d.quotas.insert(lowerASCII(m));
  return d;
}

std::optional<snapshot::BandixConn> parseBandixConn(const std::optional<std::string>& reply) {
  auto data = okData(reply);
  if (!data) return std::nullopt;
  Record top(*data, true);
  snapshot::BandixConn c;
  if (const Value* g = top.member("g")) {
    Record rg(*g, true);
    rg.get("total", c.total).get("tcp", c.tcp).get("udp", c.udp);
    if (!rg.ok()) return std::nullopt;
  }
  if (!top.ok()) return std::nullopt;
  return c;
}

std::optional<int64_t> parseBandixDNS(const std::optional<std::string>& reply) {
  auto data = okData(reply);
  if (!data) return std::nullopt;
  int64_t n = 0;
  Record r(*data, true);
  r.get("total_queries", n);
  if (!r.ok()) return std::nullopt;
  return n;
}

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
  int64_t total = 0;
  for (const auto& d : devices) {
    int64_t lastMs = (d.last >= 1 && d.last <= 999999999999) ? d.last * 1000 : d.last;
    if (lastMs > 0 && nowMs - lastMs <= offlineTimeout * 1000) b.online++;
    b.wan->rxBps += d.rxR;
    b.wan->txBps += d.txR;
    snapshot::BandixTop t;
    t.mac = d.mac;
    t.host = d.host;
    t.ip = d.ip4;
    t.rxB = d.rxB;
    t.txB = d.txB;
    t.rxR = d.rxR;
    t.txR = d.txR;
    if (lim) {
      std::string m = lowerASCII(d.mac);
      t.wl = lim->whitelist.count(m) > 0;
      auto s = lim->schedules.find(m);
      t.sch = s == lim->schedules.end() ? 0 : s->second;
      t.q = lim->quotas.count(m) > 0;
    }
    b.top.push_back(std::move(t));
    total += d.rxB + d.txB;
  }
  std::stable_sort(b.top.begin(), b.top.end(), [](const auto& x, const auto& y) {
    return x.rxB + x.txB > y.rxB + y.txB;
  });
  if (b.top.size() > kBandixTopMax) b.top.resize(kBandixTopMax);
  if (total > 0)
    for (auto& t : b.top)
      t.pct = round1(static_cast<double>(t.rxB + t.txB) / static_cast<double>(total) * 100);

  if (conn)
    if (auto c = parseBandixConn(conn)) b.conn = *c;
  if (dns)
    if (auto q = parseBandixDNS(dns)) b.dns = snapshot::BandixDNS{*q};
  return b;
}

std::expected<snapshot::Bandix, std::string> collectBandix(
    std::chrono::system_clock::time_point now, const Env& env) {
  snapshot::Bandix off;
  struct stat st{};
  if (::stat(env.at(slowpath::kBandixBridge).c_str(), &st) != 0) return off;
  CmdOut show = execTimeout(kUciLimit, slowpath::kUci, {"-q", "show", "bandix"}, env);
  bandixSettings set = parseBandixUCI(show.output);
  if (!set.traffic) return off;

  auto call = [&](const char* method) -> std::optional<std::string> {
    auto r = ubusCall(kBandixObject, method, env);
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
