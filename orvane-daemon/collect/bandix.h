// Traffic-monitor summary read through the `orvane.bandix` bridge object.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "collect/util.h"

namespace orvd::collect {

inline constexpr const char* kBandixObject = "orvane.bandix";
inline constexpr const char* kErrBandixBridge = "bandix: bridge unreachable";
inline constexpr const char* kErrBandixStatus = "bandix: status parse error";
inline constexpr const char* kErrBandixData = "bandix: status data parse error";
inline constexpr size_t kBandixTopMax = 8;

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

std::expected<snapshot::Bandix, std::string> buildBandix(
    std::string_view status, const std::optional<std::string>& limits,
    const std::optional<std::string>& conn, const std::optional<std::string>& dns,
    std::chrono::system_clock::time_point now, int64_t offlineTimeout);

std::expected<snapshot::Bandix, std::string> collectBandix(
    std::chrono::system_clock::time_point now, const Env& env);

}  // namespace orvd::collect
