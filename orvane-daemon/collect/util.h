// Runners for outside programs shared by the slow collectors, and the paths,
// programs and limits of the slow cycle.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collect.h"
#include "collect/fields.h"

namespace orvd::collect {

using namespace std::chrono_literals;

// Paths, programs and limits of the slow cycle (those it shares with the
// fast cycle are in paths.h).
namespace slowpath {
inline constexpr const char* kProbesDist = "/usr/share/orvane-daemon/probes.d";
inline constexpr const char* kProbesLocal = "/etc/orvane-daemon/probes.d";
inline constexpr const char* kInitDir = "/etc/init.d";
inline constexpr const char* kARP = "/proc/net/arp";
inline constexpr const char* kLeases = "/tmp/dhcp.leases";
inline constexpr const char* kNetClass = "/sys/class/net";
inline constexpr const char* kDockerSocket = "/var/run/docker.sock";
inline constexpr const char* kBandixBridge = "/usr/share/rpcd/ucode/orvane-bandix-bridge.uc";

// Programs.
inline constexpr const char* kUbus = "ubus";
inline constexpr const char* kUci = "uci";
inline constexpr const char* kPidof = "pidof";
inline constexpr const char* kIw = "iw";
inline constexpr const char* kIwinfo = "iwinfo";
inline constexpr const char* kDockerd = "dockerd";
}  // namespace slowpath

inline constexpr std::chrono::milliseconds kUbusLimit = 3s;
inline constexpr std::chrono::milliseconds kProbeLimit = 2s;
inline constexpr std::chrono::milliseconds kStationLimit = 2s;
inline constexpr std::chrono::milliseconds kUciLimit = 3s;
// Captured output is kept up to this size; bus replies and probe output are
// far smaller, a runaway program cannot make the daemon grow without bound.
inline constexpr size_t kOutputCap = 4u << 20;

// Whether `program` is an executable file in one of the $PATH directories
// (taken below env.root, so fixture trees can provide or hide programs).
bool onPath(std::string_view program, const Env& env);

// Outcome of one outside command: the captured output, and an empty error
// text on success ("exit status 1", "timed out", "start failed: ...").
struct CmdOut {
  std::string output;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Runs `program` with `args` (never through a shell), killing it at `limit`;
// standard output and error are captured together. Fails when the program
// cannot start, exits non-zero or is killed at the limit.
CmdOut execTimeout(std::chrono::milliseconds limit, const std::string& program,
                   const std::vector<std::string>& args, const Env& env);

// Same rules, standard output only (the bus runners use it).
CmdOut execStdout(std::chrono::milliseconds limit, const std::string& program,
                  const std::vector<std::string>& args, const Env& env);

// Reads a small file whole; false when it cannot be read.
bool readSmallFile(const std::string& path, std::string& out);

}  // namespace orvd::collect
