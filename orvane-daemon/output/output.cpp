#include "output/output.h"

#include "orv/fsx.h"

namespace orvd::output {

bool EnsureDir(const std::string& path, std::string* err) {
  return orv::fsx::mkdirAll(orv::fsx::dirName(path), 0755, err);
}

bool Writer::Write(std::string_view data, std::string* err) const {
  orv::fsx::AtomicOptions opt;
  opt.mode = 0644;
  // A fixed name: one writer per target, and a crash leaves at most one
  // stale temporary behind, which the next write replaces.
  opt.tempPath = orv::fsx::dirName(path_) + "/." + orv::fsx::baseName(path_) + ".tmp";
  return orv::fsx::writeAtomic(path_, data, opt, err);
}

}  // namespace orvd::output
