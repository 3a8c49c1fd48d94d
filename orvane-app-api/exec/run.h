// Running one outside command for an action, a package operation or a
// configuration read: the program looked up first, standard output and
// standard error captured together, a deadline always.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orv/proc.h>

namespace orvapi::exec {

// The limit a caller hands down (steady clock); nullopt: none.
using Deadline = std::optional<orv::proc::Clock::time_point>;

struct RunOut {
  std::string output;              // stdout and stderr in the order written, also on failure
  std::optional<std::string> err;  // on failure: "exit status 1", "timed out", ...
  bool timedOut = false;           // killed at the deadline it was given
  bool ok() const { return !err; }
};

// Captured bytes kept per run unless the caller gives its own cap; the rest
// is read and dropped.
inline constexpr size_t kRunOutputCap = 1 << 20;

// (deadline, program, arguments, output cap) -> output and error.
using RunFn = std::function<RunOut(Deadline, const std::string&, const std::vector<std::string>&,
                                   size_t outputCap)>;

// Looks `program` up (search path for a bare name, then `fallbackDirs`, each
// ending in '/'; else the path itself, which must be an executable file:
// "executable not found: %s") and runs it in a process group of its own that
// is killed whole at the deadline. The runner keeps its view of
// `fallbackDirs`: give it a list of static storage.
RunOut execRun(const orv::proc::Runner& run, Deadline ctx, const std::string& program,
               const std::vector<std::string>& args, size_t outputCap = kRunOutputCap,
               std::span<const char* const> fallbackDirs = {});
RunFn execRunner(orv::proc::Runner run, std::span<const char* const> fallbackDirs = {});

// The earlier of the caller's deadline and `limit` from now.
Deadline within(Deadline ctx, std::chrono::milliseconds limit);

}  // namespace orvapi::exec
