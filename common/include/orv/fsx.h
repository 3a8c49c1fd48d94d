// File-system helpers: directories, atomic replacement, advisory locks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::fsx {

// Creates `path` and its missing parents with `mode` (before the umask, as
// mkdir(2) does). An existing directory is success. On failure returns false
// and, when err is given, an "mkdir PATH: REASON" text.
// The directory part of a path ("." when it has none, "/" for an entry of
// the root) and its last part.
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);

bool mkdirAll(const std::string& path, mode_t mode, std::string* err = nullptr);

struct AtomicOptions {
  mode_t mode = 0644;    // set exactly, independent of the umask
  std::string tempPath;  // empty: a unique ".NAME.XXXXXX" beside the target
  // fsync the file before the rename and the directory after it, so a
  // power cut leaves the old or the new file, never an empty one (flash
  // file systems may otherwise commit the rename before the data). Costs
  // nothing on tmpfs; turn it off only for files nobody needs after a cut.
  bool sync = true;
};

// Replaces `path` with `data`: writes a temporary file in the same directory,
// sets its mode, syncs it, renames it over the target and syncs the
// directory. Readers see the old or the new file, never a part. On any
// failure the temporary file is removed, the target is left as it was,
// false is returned and *err says why.
bool writeAtomic(const std::string& path, std::string_view data,
                 const AtomicOptions& opt = {}, std::string* err = nullptr);

// fsyncs the directory that holds `path` (its entries: a rename, a link).
bool syncParentDir(const std::string& path, std::string* err = nullptr);

// Reads a whole file. With `cap`, reads at most cap bytes (the rest is not
// read). Returns false with *err set ("open PATH: REASON") on failure; a
// missing file sets *missing when given.
bool readFile(const std::string& path, std::string& out, size_t cap = SIZE_MAX,
              std::string* err = nullptr, bool* missing = nullptr);

// The file's content with white space trimmed (text::trimSpace); "" when it
// cannot be read. For one-value files of procfs, sysfs and /tmp/sysinfo.
std::string readTrimmed(const std::string& path);

// text::findKV over the file's content; "" when it cannot be read.
std::string readKeyValue(const std::string& path, std::string_view key);

// An exclusive flock(2) on a lock file, created with `mode` if missing, held
// until the guard is destroyed.
class FileLock {
 public:
  // Blocks until the lock is held. nullopt (with *err) when the file cannot
  // be opened or locked.
  static std::optional<FileLock> acquire(const std::string& path, mode_t mode = 0600,
                                         std::string* err = nullptr);
  // Waits for the lock at most until `until` (steady clock), looking every
  // `poll`; nullopt with *err "... timed out" (and *timedOut set) when it
  // stays taken.
  static std::optional<FileLock> acquireUntil(const std::string& path,
                                              std::chrono::steady_clock::time_point until,
                                              std::chrono::milliseconds poll, mode_t mode = 0600,
                                              std::string* err = nullptr,
                                              bool* timedOut = nullptr);
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orv::fsx
