// `uci -q show CONFIG`, run again only when the configuration could have
// changed since the last successful run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace orvd::collect {

// Declared only: the collector (collect.h) holds a UciShows.
struct Env;
struct CmdOut;

// One per collector, used by the slow cycle's thread only (not locked).
// Per config it keeps the identity of the committed file and of uci's
// staging file (below env.root) and the output of the last run that
// succeeded. `uci commit` replaces the file by rename (a new inode) and
// `uci set` rewrites the staging file, so either change shows in the
// identities. A failed run is never kept: the next call runs uci again.
class UciShows {
 public:
  // The output of `uci -q show config` (paths::uciTimeout), as execTimeout
  // gives it: from the cache when both files are as they were at the last
  // successful run.
  CmdOut show(const std::string& config, const Env& env);

 private:
  // What stat says of one file; all zero for "absent" (or unreadable).
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool present = false;
    bool operator==(const FileId&) const = default;
  };
  struct Entry {
    FileId committed;
    FileId staged;
    std::string output;
  };
  static FileId identify(const std::string& path);

  std::map<std::string, Entry> byConfig_;
};

}  // namespace orvd::collect
