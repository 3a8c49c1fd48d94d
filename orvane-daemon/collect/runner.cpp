/*
 * Looks up programs on $PATH, runs them under a time limit and an output cap, and reads small
 * files under the same cap. A command goes through env.run when that is set, else to
 * orv::proc::run, and its result becomes a CmdOut. Nothing is kept between calls.
 */
#include "collect/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <orv/fsx.h>
#include <orv/text.h>

namespace orvd::collect {

bool onPath(std::string_view program, const Env& env) {
  if (program.empty() || program.find('/') != std::string_view::npos) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  for (std::string_view dir : orv::text::split(dirs, ':')) {
    if (dir.empty()) dir = ".";
    std::string file = env.root + std::string(dir) + "/" + std::string(program);
    struct stat st{};
    // The regular file test is needed because X_OK also succeeds on a directory that may be
    // searched.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

CmdOut execTimeout(std::chrono::milliseconds limit, const std::string& program,
                   const std::vector<std::string>& args, const Env& env) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  orv::proc::Options opt;
  opt.timeout = limit;
  opt.capture = orv::proc::Capture::Combined;
  opt.outputCap = paths::outputCap;
  opt.kill = orv::proc::Kill::Immediate;
  opt.processGroup = true;
  orv::proc::Result r = env.run ? env.run(argv, opt) : orv::proc::run(argv, opt);
  CmdOut out;
  out.output = std::move(r.output);
  if (!r.ok()) {
    out.error = r.describe();
    // CmdOut::ok() looks only at the error text, so a failure without a description still needs
    // one.
    if (out.error.empty()) out.error = "failed";
  }
  return out;
}

bool readSmallFile(const std::string& path, std::string& out) {
  out.clear();
  return orv::fsx::readFile(path, out, paths::outputCap);
}

}  // namespace orvd::collect
