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

#include "collect/bandix_reply.h"
#include "collect/runner.h"

namespace orvd::collect {

inline constexpr const char* kErrBandixBridge = "bandix: bridge unreachable";
inline constexpr const char* kErrBandixStatus = "bandix: status parse error";
inline constexpr const char* kErrBandixData = "bandix: status data parse error";
inline constexpr size_t kBandixTopMax = 8;

// Works on reply texts alone: nullopt for limits, conn or dns stands for a call without a reply,
// while status must be there. offlineTimeout is in seconds, as in bandixSettings.
std::expected<snapshot::Bandix, std::string> buildBandix(
    std::string_view status, const std::optional<std::string>& limits,
    const std::optional<std::string>& conn, const std::optional<std::string>& dns,
    std::chrono::system_clock::time_point now, int64_t offlineTimeout);

// uci is the collector's cache of `uci show` outputs, which belongs to the slow cycle, so call
// this from there.
std::expected<snapshot::Bandix, std::string> collectBandix(
    std::chrono::system_clock::time_point now, UciShows& uci, const Env& env);

}  // namespace orvd::collect
