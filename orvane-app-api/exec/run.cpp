#include "exec/run.h"

namespace orvapi::exec {

RunOut execRun(const orv::proc::Runner& run, Deadline ctx, const std::string& program,
               const std::vector<std::string>& args, size_t outputCap,
               std::span<const char* const> fallbackDirs) {
  auto path = orv::proc::lookPath(
      program, nullptr, std::vector<std::string>(fallbackDirs.begin(), fallbackDirs.end()));
  if (!path) return {.output = {}, .err = "executable not found: " + program};
  std::vector<std::string> argv{*path};
  argv.insert(argv.end(), args.begin(), args.end());
  orv::proc::Options opt;
  opt.deadline = ctx;
  opt.capture = orv::proc::Capture::Combined;
  opt.outputCap = outputCap;
  // The program may start helpers (scripts, fetchers): the whole group goes
  // at the limit.
  opt.kill = orv::proc::Kill::Immediate;
  opt.processGroup = true;
  orv::proc::Result r = run(argv, opt);
  RunOut out{.output = std::move(r.output), .err = {},
             .timedOut = r.outcome == orv::proc::Outcome::TimedOut};
  if (!r.ok()) out.err = r.describe();
  return out;
}

RunFn execRunner(orv::proc::Runner run, std::span<const char* const> fallbackDirs) {
  return [run = std::move(run), fallbackDirs](Deadline ctx, const std::string& program,
                                              const std::vector<std::string>& args,
                                              size_t outputCap) {
    return execRun(run, ctx, program, args, outputCap, fallbackDirs);
  };
}

Deadline within(Deadline ctx, std::chrono::milliseconds limit) {
  auto d = orv::proc::Clock::now() + limit;
  return ctx && *ctx < d ? *ctx : d;
}

}  // namespace orvapi::exec
