// Finding and running the package manager.
#include "pkgs/pkgs.h"
#include "paths.h"

namespace orvapi::pkgs {

// Failures are reported in err, never thrown from here, and output is filled even then, because
// failureSummary draws its text from it.
RunResult execRun(const orv::proc::Runner& run, Deadline deadline, const std::string& program,
                  const std::vector<std::string>& args, size_t outputCap) {
  static const std::vector<std::string> fallbacks(std::begin(paths::kApkFallbackDirs),
                                                  std::end(paths::kApkFallbackDirs));
  RunResult res;
  std::string path = orv::proc::lookPath(program, nullptr, fallbacks).value_or("");
  // Nothing has been started at this point, so output stays empty and failureSummary falls back to
  // this error text.
  if (path.empty()) {
    res.err = "executable not found: " + program;
    return res;
  }
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  orv::proc::Options opt;
  opt.capture = orv::proc::Capture::Combined;
  opt.deadline = deadline;
  opt.outputCap = outputCap;
  // apk may start helpers (scripts, fetchers): the whole group goes at the limit.
  opt.processGroup = true;
  opt.kill = orv::proc::Kill::Immediate;
  orv::proc::Result r = run(argv, opt);
  res.output = std::move(r.output);
  res.timedOut = r.outcome == orv::proc::Outcome::TimedOut;
  if (!r.ok()) res.err = r.describe();
  return res;
}

RunResult Manager::run(Deadline ctx, const std::vector<std::string>& args, size_t cap) const {
  // Both branches yield a temporary string, a copy when Program is set; binding it to a const
  // reference keeps it alive until the function returns.
  const std::string& program = Program.empty() ? std::string(paths::kApk) : Program;
  // A Runner set on the Manager replaces execRun entirely, including its path lookup and kill
  // options.
  if (Run) return Run(ctx, program, args, cap);
  return execRun(orv::proc::defaultRunner(), ctx, program, args, cap);
}

}  // namespace orvapi::pkgs
