#include "exec/run.h"

namespace orvapi::exec {

RunOut execRun(const orv::proc::Runner& run, Deadline ctx, const std::string& program,
               const std::vector<std::string>& args) {
  auto path = orv::proc::lookPath(program);
  if (!path) return {.output = {}, .err = "executable not found: " + program};
  std::vector<std::string> argv{*path};
  argv.insert(argv.end(), args.begin(), args.end());
  orv::proc::Options opt;
  opt.deadline = ctx;
  opt.capture = orv::proc::Capture::Combined;
  opt.outputCap = kRunOutputCap;
  opt.kill = orv::proc::Kill::Immediate;
  opt.processGroup = true;
  orv::proc::Result r = run(argv, opt);
  RunOut out{.output = std::move(r.output), .err = {}};
  if (!r.ok()) out.err = r.describe();
  return out;
}

RunFn execRunner(orv::proc::Runner run) {
  return [run = std::move(run)](Deadline ctx, const std::string& program,
                                const std::vector<std::string>& args) {
    return execRun(run, ctx, program, args);
  };
}

Deadline within(Deadline ctx, std::chrono::milliseconds limit) {
  auto d = orv::proc::Clock::now() + limit;
  return ctx && *ctx < d ? *ctx : d;
}

}  // namespace orvapi::exec
