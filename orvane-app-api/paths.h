// Every path, command and time limit the command uses, in one place.
#pragma once

#include <chrono>

namespace orvapi::paths {

inline constexpr const char* kProgram = "orvane-app-api";
inline constexpr const char* kVersion = ORV_VERSION;
inline constexpr const char* kRelease = ORV_RELEASE;

inline constexpr const char* kStateDir = "/etc/orvane-app-api";
inline constexpr const char* kRateLimitFile = "/var/run/orvane-app-api/ratelimit.json";
inline constexpr const char* kShadow = "/etc/shadow";
// Root's crontab, read by the cron daemon.
inline constexpr const char* kCrontab = "/etc/crontabs/root";
inline constexpr const char* kInitDir = "/etc/init.d";

// Router description.
inline constexpr const char* kSysinfoModel = "/tmp/sysinfo/model";
inline constexpr const char* kOrvaneRelease = "/etc/orvane-release";
inline constexpr const char* kOpenwrtRelease = "/etc/openwrt_release";
inline constexpr const char* kOsRelease = "/proc/sys/kernel/osrelease";

// The package manager, and where to look for it beyond PATH.
inline constexpr const char* kApk = "apk";
inline constexpr const char* kApkFallbackDirs[] = {"/sbin/", "/usr/bin/", "/bin/", "/usr/sbin/"};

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
// One forwarded bus call, and each inventory lookup before it.
inline constexpr std::chrono::milliseconds kForwardCallLimit{5000};
inline constexpr std::chrono::milliseconds kInventoryLimit{3000};
// One service, container or reboot command.
inline constexpr std::chrono::milliseconds kActionCommandLimit{5000};
// Package index refresh, and an upgrade or removal.
inline constexpr std::chrono::seconds kApkRefreshLimit{45};
inline constexpr std::chrono::seconds kApkChangeLimit{50};
// How long a login without a deadline waits for the one in progress ahead of it.
inline constexpr std::chrono::milliseconds kLoginWait{10000};

// Lifetime asked for a device's configuration bus session (12 hours).
inline constexpr long long kConfigSessionTimeout = 43200;
// A configuration session with less than this left is treated as gone (s).
inline constexpr long long kConfigSessionMargin = 60;

}  // namespace orvapi::paths
