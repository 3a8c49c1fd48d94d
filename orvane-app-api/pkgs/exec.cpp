// Finding and running the package manager.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <orv/text.h>

#include "pkgs/pkgs.h"

namespace orvapi::pkgs {

namespace {

bool isExecutable(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

std::string findProgram(const std::string& name, const char* pathEnv,
                        const std::vector<std::string>& fallbackDirs) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return isExecutable(name) ? name : "";
  if (pathEnv) {
    for (std::string_view dir : orv::text::split(pathEnv, ':')) {
      std::string p = std::string(dir.empty() ? "." : dir) + "/" + name;
      if (isExecutable(p)) return p;
    }
  }
  for (const auto& dir : fallbackDirs)
    if (isExecutable(dir + name)) return dir + name;
  return "";
}

RunResult execRun(const orv::proc::Runner& run, Deadline deadline, const std::string& program,
                  const std::vector<std::string>& args, size_t outputCap) {
  static const std::vector<std::string> fallbacks(std::begin(kFallbackDirs),
                                                  std::end(kFallbackDirs));
  RunResult res;
  std::string path = findProgram(program, std::getenv("PATH"), fallbacks);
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
  const std::string& program = Program.empty() ? std::string(kProgram) : Program;
  if (Run) return Run(ctx, program, args, cap);
  return execRun(orv::proc::defaultRunner(), ctx, program, args, cap);
}

}  // namespace orvapi::pkgs
