// Running one outside command for an action: the program looked up first,
// standard output and standard error captured together, a deadline always.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orv/proc.h>

namespace orvapi::exec {

// The limit a caller hands down (steady clock); nullopt: none.
using Deadline = std::optional<orv::proc::Clock::time_point>;

struct RunOut {
  std::string output;  // stdout and stderr in the order written, also on failure
  std::string err;     // empty on success: "exit status 1", "timed out", ...
  bool ok() const { return err.empty(); }
};

// (deadline, program, arguments) -> output and error.
using RunFn = std::function<RunOut(Deadline, const std::string&, const std::vector<std::string>&)>;

// Captured bytes kept per run; the rest is read and dropped.
inline constexpr size_t kRunOutputCap = 1 << 20;

// Looks `program` up (search path for a bare name, else the path itself,
// which must be an executable file: "executable not found: %s") and runs it
// in a process group of its own that is killed whole at the deadline.
RunOut execRun(const orv::proc::Runner& run, Deadline ctx, const std::string& program,
               const std::vector<std::string>& args);
RunFn execRunner(orv::proc::Runner run);

// The earlier of the caller's deadline and `limit` from now.
Deadline within(Deadline ctx, std::chrono::milliseconds limit);

}  // namespace orvapi::exec
