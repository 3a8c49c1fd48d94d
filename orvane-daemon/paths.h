// Every path, program name and time limit the daemon uses, in one place.
// File paths are relative to the collector's root (Env::root), which is ""
// on the router and a fixture tree in unit tests.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvd::paths {

using namespace std::chrono_literals;

inline constexpr const char* version = ORV_VERSION;
inline constexpr const char* release = ORV_RELEASE;

// Snapshot file and settings.
inline constexpr const char* statusFile = "/var/run/orvane/status.json";
inline constexpr const char* uciProgram = "uci";
inline constexpr const char* uciConfig = "orvane-daemon";
inline constexpr auto uciShowTimeout = 3s;

// HTTP endpoint.
inline constexpr const char* statusRoute = "/api/v1/status";
inline constexpr const char* metricsRoute = "/metrics";
inline constexpr auto httpHeaderTimeout = 5s;
inline constexpr auto httpIdleTimeout = 60s;
// Connections held at once, and the memory pool of each (request header
// and bookkeeping; the document is sent from our own buffer).
inline constexpr unsigned httpMaxConnections = 10000;
inline constexpr size_t httpConnectionMemory = 16 * 1024;
inline constexpr auto httpListenRetry = 60s;
inline constexpr auto httpServeRetry = 5s;

// Main loop.
inline constexpr auto slowPeriod = 10s;

// Fast collectors.
inline constexpr const char* sysinfoModel = "/tmp/sysinfo/model";
inline constexpr const char* orvaneRelease = "/etc/orvane-release";
inline constexpr const char* openwrtRelease = "/etc/openwrt_release";
inline constexpr const char* osrelease = "/proc/sys/kernel/osrelease";
inline constexpr const char* procUptime = "/proc/uptime";
inline constexpr const char* procLoadavg = "/proc/loadavg";
inline constexpr const char* procStat = "/proc/stat";
inline constexpr const char* procMeminfo = "/proc/meminfo";
inline constexpr const char* procCpuinfo = "/proc/cpuinfo";
inline constexpr const char* procNetRoute = "/proc/net/route";
inline constexpr const char* thermalRoot = "/sys/class/thermal";
inline constexpr const char* hwmonRoot = "/sys/class/hwmon";
inline constexpr const char* cpuRoot = "/sys/devices/system/cpu";
inline constexpr const char* netClass = "/sys/class/net/";
inline constexpr const char* ipProgram = "ip";
inline constexpr auto ipTimeout = 2s;

// Slow cycle: probe descriptors, clients, the container engine, bus objects.
inline constexpr const char* probesDist = "/usr/share/orvane-daemon/probes.d";
inline constexpr const char* probesLocal = "/etc/orvane-daemon/probes.d";
inline constexpr const char* initDir = "/etc/init.d";
inline constexpr const char* procNetArp = "/proc/net/arp";
inline constexpr const char* dhcpLeases = "/tmp/dhcp.leases";
inline constexpr const char* dockerSocket = "/var/run/docker.sock";
inline constexpr const char* bandixBridge = "/usr/share/rpcd/ucode/orvane-bandix-bridge.uc";
inline constexpr const char* bandixObject = "orvane.bandix";
inline constexpr const char* cellularObject = "tarvex";
inline constexpr const char* cellularConfig = "tarvex";
// Where uci keeps committed configs and the changes not yet committed.
inline constexpr const char* uciConfigDir = "/etc/config";
inline constexpr const char* uciStagingDir = "/tmp/.uci";
inline constexpr const char* pidofProgram = "pidof";
inline constexpr const char* iwProgram = "iw";
inline constexpr const char* iwinfoProgram = "iwinfo";
inline constexpr const char* dockerdProgram = "dockerd";
inline constexpr std::chrono::milliseconds ubusTimeout = 3s;
inline constexpr std::chrono::milliseconds probeTimeout = 2s;
inline constexpr std::chrono::milliseconds stationTimeout = 2s;
inline constexpr std::chrono::milliseconds uciTimeout = 3s;
inline constexpr std::chrono::milliseconds dockerTimeout = 2s;  // one request, connect to last byte
inline constexpr std::chrono::milliseconds cellularCallPause = 30ms;
inline constexpr std::chrono::milliseconds cellularCallTimeout = 1s;
// Captured output is kept up to this size; bus replies and probe output are
// far smaller, a runaway program cannot make the daemon grow without bound.
inline constexpr size_t outputCap = 4u << 20;
inline constexpr size_t dockerBodyCap = 4u << 20;

}  // namespace orvd::paths
