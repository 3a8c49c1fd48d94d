/*
 * Answers show from a cache per config, checked against stat identities of the committed and the
 * staged file, and runs uci only when either differs from those stored with the last good output.
 */
#include "collect/uci_show.h"

#include <sys/stat.h>

#include "collect/collect.h"
#include "collect/runner.h"
#include "paths.h"

namespace orvd::collect {

UciShows::FileId UciShows::identify(const std::string& path) {
  struct stat st{};
  // An absent file gets the default FileId, so a staging file missing both times counts as
  // unchanged.
  if (::stat(path.c_str(), &st) != 0) return {};
  FileId id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  // Widened before multiplying, so a 32-bit time_t cannot overflow.
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.present = true;
  return id;
}

CmdOut UciShows::show(const std::string& config, const Env& env) {
  // Taken before the run: a change made while uci reads shows next time.
  const FileId committed = identify(env.at(std::string(paths::uciConfigDir) + "/" + config));
  const FileId staged = identify(env.at(std::string(paths::uciStagingDir) + "/" + config));
  if (auto it = byConfig_.find(config);
      it != byConfig_.end() && it->second.committed == committed && it->second.staged == staged)
    return CmdOut{it->second.output, {}};

  CmdOut out = execTimeout(paths::uciTimeout, paths::uciProgram, {"-q", "show", config}, env);
  if (out.ok())
    byConfig_[config] = Entry{committed, staged, out.output};
  else
    byConfig_.erase(config);
  return out;
}

}  // namespace orvd::collect
