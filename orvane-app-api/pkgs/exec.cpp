// Running the package manager: found on the search path or in the
// directories a router keeps it in.
#include "paths.h"
#include "pkgs/pkgs.h"

namespace orvapi::pkgs {

exec::RunOut Manager::run(Deadline ctx, const std::vector<std::string>& args, size_t cap) const {
  const std::string& program = Program.empty() ? std::string(paths::kApk) : Program;
  if (Run) return Run(ctx, program, args, cap);
  return exec::execRun(orv::proc::defaultRunner(), ctx, program, args, cap,
                       paths::kApkFallbackDirs);
}

}  // namespace orvapi::pkgs
