// Readers of the traffic monitor bridge's replies and of its settings.
#include "collect/bandix_reply.h"

#include <tuple>

#include <orv/text.h>

#include "collect/fields.h"

namespace orvd::collect {

namespace {

using orv::json::Record;
using orv::json::Value;

// The "data" of a successful envelope, or nothing.
std::optional<Value> okData(const std::optional<std::string>& reply) {
  // No reply, an unreadable envelope, a reported failure and missing data all become nullopt, so
  // the readers below need not tell them apart.
  if (!reply) return std::nullopt;
  auto e = decodeEnvelope(*reply);
  if (!e || !e->ok || !e->hasData) return std::nullopt;
  return std::move(e->data);
}

// One bad item fails the whole list. Empty MACs are kept, so they still count in the totals
// parseBandixLimits reports.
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

}  // namespace

std::optional<bandixEnvelope> decodeEnvelope(std::string_view text) {
  auto doc = orv::json::parse(text);
  if (!doc) return std::nullopt;
  bandixEnvelope e;
  Record r(*doc, true);
  r.get("ok", e.ok);
  if (doc->is_object()) {
    auto it = doc->find("data");
    if (it != doc->end()) {
      // Copied out, because doc ends with this function. The type of data is not checked here, and
      // an explicit null still sets hasData.
      e.data = *it;
      e.hasData = true;
    }
  }
  if (const Value* err = r.member("error")) {
    std::string code;
    Record re(*err, true);
    // code is read along with the message and then dropped.
    re.get("code", code).get("message", e.message);
    if (!re.ok()) return std::nullopt;
  }
  // Tested after the last read from r, so a failure in an earlier read counts as well.
  if (!r.ok()) return std::nullopt;
  return e;
}

// Appends pointers to the items, not copies, so the document they belong to must outlive out.
bool listOf(Record& r, const char* name, std::vector<const Value*>& out) {
  const Value* l = r.member(name);
  if (!l) return true;
  if (!l->is_array()) return false;
  for (const auto& item : *l) out.push_back(&item);
  return true;
}

// Reads lines such as bandix.traffic.enabled='1' and skips keys it does not know. A setting that
// is not mentioned keeps its default, and a repeated switch takes its last value.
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
      // Text that is not a number, zero and negative values leave the timeout as it was, 600
      // seconds unless an earlier line changed it.
      if (auto n = orv::text::parseInt(val); n && *n > 0) s.offlineTimeout = *n;
    }
  }
  return s;
}

// All or nothing: a malformed section gives nullopt, so no partial limits are shown, while a
// missing section just counts as empty.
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
  // The two sections differ only in the name of their inner list, so the table runs both through
  // the same steps, each filling its own vector through the pointer.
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
  // The counts come from the lists as sent, while the lookups below fold case and drop empty MACs.
  // A whitelist of "AA", "aa" and "" counts 3 but leaves one set entry.
  d.limits.whitelistCount = static_cast<int64_t>(white.size());
  d.limits.scheduleCount = static_cast<int64_t>(sched.size());
  d.limits.quotaCount = static_cast<int64_t>(quota.size());
  for (const auto& m : white)
    if (!m.empty()) d.whitelist.insert(lowerASCII(m));
  // One device may have several schedules. A new map entry starts at zero, so the increment counts
  // them.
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
  // Without "g" the counters keep their defaults and are still returned; a malformed "g" gives
  // nullopt.
  if (const Value* g = top.member("g")) {
    Record rg(*g, true);
    rg.get("total", c.total).get("tcp", c.tcp).get("udp", c.udp);
    if (!rg.ok()) return std::nullopt;
  }
  if (!top.ok()) return std::nullopt;
  return c;
}

// nullopt and zero differ for buildBandix: the first leaves the DNS part out, the second is
// reported as a count.
std::optional<int64_t> parseBandixDNS(const std::optional<std::string>& reply) {
  auto data = okData(reply);
  if (!data) return std::nullopt;
  int64_t n = 0;
  Record r(*data, true);
  r.get("total_queries", n);
  if (!r.ok()) return std::nullopt;
  return n;
}

}  // namespace orvd::collect
