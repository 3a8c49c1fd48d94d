// Every path, command and time limit the command uses, in one place.
#pragma once

#include <chrono>

namespace orvapi::paths {

inline constexpr const char* kProgram = "orvane-app-api";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kRelease = "13";

inline constexpr const char* kStateDir = "/etc/orvane-app-api";
inline constexpr const char* kRateLimitFile = "/var/run/orvane-app-api/ratelimit.json";
inline constexpr const char* kShadow = "/etc/shadow";
// Root's crontab, read by the cron daemon.
inline constexpr const char* kCrontab = "/etc/crontabs/root";

// ubus when it is not on the search path, in this order.
inline constexpr const char* kUbusFallbacks[] = {"/bin/", "/usr/bin/", "/sbin/"};

inline constexpr size_t kMaxArgsBytes = 1 << 20;  // bytes of standard input read

// Call deadlines.
inline constexpr std::chrono::seconds kCallLimit{10};
inline constexpr std::chrono::seconds kPackagesLimit{22};
inline constexpr std::chrono::seconds kPackageActionLimit{52};
// Ending a bus session has no caller deadline; it still gets a limit.
inline constexpr std::chrono::seconds kSessionDestroyLimit{10};
inline constexpr std::chrono::seconds kDaemonHTTPLimit{1};
// Every uci and ubus run of the configuration methods.
inline constexpr std::chrono::seconds kUciCommandLimit{10};

// Lifetime asked for a device's configuration bus session (12 hours).
inline constexpr long long kConfigSessionTimeout = 43200;
// A configuration session with less than this left is treated as gone (s).
inline constexpr long long kConfigSessionMargin = 60;

}  // namespace orvapi::paths
