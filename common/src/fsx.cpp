// Directories, atomic file replacement, advisory locks.
#include "orv/fsx.h"
#include "orv/text.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orv::fsx {
namespace {

// Creates directories, replaces and reads whole files, and holds advisory locks, all through
// direct system calls. A replacement is written to a temporary file, given its mode, optionally
// synced, and only then renamed over the target, so a reader opening the path finds the old
// content or the new. Failures pass through one helper that words the message and returns false,
// so callers must hand it errno before another call overwrites it. Locks live as long as their
// descriptor, which FileLock owns.
bool fail(std::string* err, const char* op, const std::string& path, int e) {
  if (err) *err = std::string(op) + " " + path + ": " + text::errnoText(e);
  return false;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take only part of the data, so the loop drops what was accepted and offers the
    // rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A zero-byte write sets no errno; EIO gives the caller a reason and keeps the loop from
      // spinning.
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Recurses upwards until it meets an existing directory, then creates each level on the way back.
// Levels already created stay when a deeper one fails.
bool mkdirAll(const std::string& path, mode_t mode, std::string* err) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    return fail(err, "mkdir", path, ENOTDIR);
  }
  // Create the parent first (trailing slashes do not count as a level).
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "/a/b//c/" the search starts at the 'c', finds the slash at index 5, and the loop below
  // steps back over the doubled one, leaving "/a/b" as the parent.
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t pend = slash;
    while (pend > 1 && path[pend - 1] == '/') --pend;
    if (!mkdirAll(path.substr(0, pend), mode, err)) return false;
  }
  if (::mkdir(path.c_str(), mode) == 0) return true;
  int e = errno;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;  // lost a race
  return fail(err, "mkdir", path, e);
}

// Purely textual: "/a" gives "/", "a" gives ".", and "a/b/" gives "a/b", since a trailing slash
// counts as a separator.
std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool writeAtomic(const std::string& path, std::string_view data, const AtomicOptions& opt,
                 std::string* err) {
  std::string temp;
  int fd = -1;
  if (opt.tempPath.empty()) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file sits beside the target because rename cannot cross file systems; a
    // caller's own tempPath must meet the same condition.
    temp = dir + "." + name + ".XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
  } else {
    temp = opt.tempPath;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, opt.mode & 07777);
  }
  if (fd < 0) return fail(err, "open", temp, errno);

  const char* op = nullptr;
  // fchmod is needed in both cases: mkostemp creates the file as 0600, and the mode given to open
  // is reduced by the umask. The sync comes before the rename, so the new name never becomes
  // durable ahead of its data.
  if (!writeAll(fd, data)) op = "write";
  else if (::fchmod(fd, opt.mode & 07777) != 0) op = "chmod";
  else if (opt.sync && ::fsync(fd) != 0) op = "sync";
  // Saved at once, since close and unlink may overwrite errno.
  int e = errno;
  if (::close(fd) != 0 && !op) {
    op = "close";
    e = errno;
  }
  if (!op && ::rename(temp.c_str(), path.c_str()) != 0) {
    e = errno;
    ::unlink(temp.c_str());
    if (err) *err = "rename " + temp + " " + path + ": " + text::errnoText(e);
    return false;
  }
  if (op) {
    ::unlink(temp.c_str());
    return fail(err, op, temp, e);
  }
  // The target is already replaced here; false from this step concerns only the durability of the
  // rename.
  return !opt.sync || syncParentDir(path, err);
}

bool syncParentDir(const std::string& path, std::string* err) {
  std::string dir = dirName(path);
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(err, "open", dir, errno);
  // Some file systems cannot sync a directory (EINVAL); their renames are
  // then as durable as they get.
  int r = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (r != 0 && e != EINVAL) return fail(err, "sync", dir, e);
  return true;
}

// Reaching `cap` is a success, with the rest of the file left unread and unreported. `out` is
// untouched when the open fails, but may hold a partial read after a read error.
bool readFile(const std::string& path, std::string& out, size_t cap, std::string* err,
              bool* missing) {
  if (missing) *missing = false;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    return fail(err, "open", path, errno);
  }
  out.clear();
  char buf[65536];
  while (out.size() < cap) {
    // With a cap of 100000, the first read asks for 65536 bytes and the next, after a full one,
    // for 34464.
    size_t want = std::min(sizeof buf, cap - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(err, "read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

namespace {

int openLockFile(const std::string& path, mode_t mode, std::string* err) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(err, "open", path, errno);
  return fd;
}

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::string& path, mode_t mode, std::string* err) {
  int fd = openLockFile(path, mode, err);
  if (fd < 0) return std::nullopt;
  int r;
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    fail(err, "flock", path, errno);
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

std::optional<FileLock> FileLock::acquireUntil(const std::string& path,
                                               std::chrono::steady_clock::time_point until,
                                               std::chrono::milliseconds poll, mode_t mode,
                                               std::string* err, bool* timedOut) {
  if (timedOut) *timedOut = false;
  int fd = openLockFile(path, mode, err);
  if (fd < 0) return std::nullopt;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      fail(err, "flock", path, errno);
      break;
    }
    // Gives up when the next sleep would reach `until`: with 40 ms left and a 50 ms poll it stops
    // now. The attempt above comes first, so even a past deadline gets one try.
    if (std::chrono::steady_clock::now() + poll >= until) {
      if (err) *err = "flock " + path + ": timed out";
      if (timedOut) *timedOut = true;
      break;
    }
    std::this_thread::sleep_for(poll);
  }
  ::close(fd);
  return std::nullopt;
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    // Closing the old descriptor releases its lock before the other one is taken over; clearing
    // the source keeps two objects from closing the same descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// An unreadable file and a blank one both give "".
std::string readTrimmed(const std::string& path) {
  std::string text;
  if (!readFile(path, text)) return "";
  return std::string(text::trimSpace(text));
}

std::string readKeyValue(const std::string& path, std::string_view key) {
  std::string text;
  if (!readFile(path, text)) return "";
  return text::findKV(text, key);
}

}  // namespace orv::fsx
