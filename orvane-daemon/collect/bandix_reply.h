// Readers of the traffic monitor bridge's replies (raw bus output) and of
// its `uci show bandix` settings. Pure functions of their text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <orv/json.h>

#include "snapshot/snapshot.h"

namespace orvd::collect {

// The reply envelope: {"ok": bool, "data": any, "error": {"code","message"}}.
struct bandixEnvelope {
  bool ok = false;
  orv::json::Value data;  // discarded when missing
  bool hasData = false;
  std::string message;
};

// nullopt when the text is not such an envelope.
std::optional<bandixEnvelope> decodeEnvelope(std::string_view text);

// Items of the list `name` inside `r` (null or missing: none). False when the
// shape is wrong.
bool listOf(orv::json::Record& r, const char* name, std::vector<const orv::json::Value*>& out);

struct bandixSettings {
  bool traffic = false;
  bool connections = false;
  bool dns = false;
  int64_t offlineTimeout = 600;  // seconds
};

bandixSettings parseBandixUCI(std::string_view text);

struct bandixLimitsDigest {
  snapshot::BandixLimits limits;
  std::map<std::string, int64_t> schedules;  // lower-case MAC -> entries
  std::set<std::string> quotas;              // lower-case MACs
  std::set<std::string> whitelist;           // lower-case MACs
};

// Replies are raw bus output; nullopt means the call failed (no reply).
std::optional<bandixLimitsDigest> parseBandixLimits(const std::optional<std::string>& reply);
std::optional<snapshot::BandixConn> parseBandixConn(const std::optional<std::string>& reply);
std::optional<int64_t> parseBandixDNS(const std::optional<std::string>& reply);

}  // namespace orvd::collect
