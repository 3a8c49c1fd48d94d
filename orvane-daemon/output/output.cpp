#include "output/output.h"

#include "orv/fsx.h"

namespace orvd::output {

namespace {

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool EnsureDir(const std::string& path, std::string* err) {
  return orv::fsx::mkdirAll(dirOf(path), 0755, err);
}

bool Writer::Write(std::string_view data, std::string* err) const {
  orv::fsx::AtomicOptions opt;
  opt.mode = 0644;
  // A fixed name: one writer per target, and a crash leaves at most one
  // stale temporary behind, which the next write replaces.
  opt.tempPath = dirOf(path_) + "/." + baseOf(path_) + ".tmp";
  return orv::fsx::writeAtomic(path_, data, opt, err);
}

}  // namespace orvd::output
