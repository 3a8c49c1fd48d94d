/*
 * Checks the file helpers against a real directory under /tmp, because modes, renames and locks
 * only show on a live file system. The fixture gives a test its own empty directory and takes it
 * away afterwards. Counting the directory's entries after a write is how a leftover temporary
 * shows up, and error texts are mostly compared by their start. The lock test runs flock(1) as a
 * second process to see the lock from outside.
 */
#include "orv/fsx.h"
#include "orv/proc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using orv::fsx::AtomicOptions;

class Fsx : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template is a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/orv-fsx-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // remove_all needs write permission on the directory, which a test may have taken away.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::string read(const std::string& p) {
    std::string s;
    EXPECT_TRUE(orv::fsx::readFile(p, s));
    return s;
  }
  // Counts direct children only: a file inside a subdirectory adds nothing.
  size_t entries() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  static mode_t modeOf(const std::string& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100664 becomes 0664.
    return st.st_mode & 07777;
  }
  std::string dir_;
};

TEST_F(Fsx, MkdirAll) {
  std::string deep = dir_ + "/a/b/c/";
  std::string err;
  ASSERT_TRUE(orv::fsx::mkdirAll(deep, 0750, &err)) << err;
  EXPECT_TRUE(fs::is_directory(dir_ + "/a/b/c"));
  EXPECT_TRUE(orv::fsx::mkdirAll(deep, 0750));  // existing is fine
  ASSERT_TRUE(orv::fsx::writeAtomic(dir_ + "/file", "x"));
  EXPECT_FALSE(orv::fsx::mkdirAll(dir_ + "/file/sub", 0755, &err));
  EXPECT_EQ(err.rfind("mkdir " + dir_ + "/file", 0), 0u) << err;
}

TEST_F(Fsx, AtomicReplaceExactMode) {
  std::string p = dir_ + "/conf";
  // This umask would turn 0664 into 0600, so finding exactly 0664 shows that it does not affect
  // the result.
  mode_t old = ::umask(077);
  AtomicOptions o;
  o.mode = 0664;
  o.sync = true;
  ASSERT_TRUE(orv::fsx::writeAtomic(p, "one", o));
  EXPECT_EQ(modeOf(p), 0664u);
  o.mode = 0604;
  ASSERT_TRUE(orv::fsx::writeAtomic(p, "two", o));
  ::umask(old);
  EXPECT_EQ(modeOf(p), 0604u);
  EXPECT_EQ(read(p), "two");
  EXPECT_EQ(entries(), 1u);  // no temporary left behind

  o.tempPath = dir_ + "/conf.new";
  ASSERT_TRUE(orv::fsx::writeAtomic(p, "three", o));
  EXPECT_EQ(read(p), "three");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Fsx, FailureKeepsOldFile) {
  std::string p = dir_ + "/conf";
  ASSERT_TRUE(orv::fsx::writeAtomic(p, "old"));
  std::string err;

  // Root ignores permission bits and would create the temporary anyway.
  if (::geteuid() != 0) {
    // Directory not writable: the temporary cannot be created.
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(orv::fsx::writeAtomic(p, "new", {}, &err));
    EXPECT_EQ(err.rfind("open " + dir_ + "/.conf.", 0), 0u) << err;
    fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(read(p), "old");
  }

  // A failing write (the temporary on a full device) removes the temporary.
  AtomicOptions o;
  o.tempPath = "/dev/full";
  if (::access("/dev/full", W_OK) == 0) {
    // /dev/full is not ours to remove: use a symlink to it instead.
    std::string link = dir_ + "/full";
    fs::create_symlink("/dev/full", link);
    o.tempPath = link;
    EXPECT_FALSE(orv::fsx::writeAtomic(p, "new", o, &err));
    EXPECT_EQ(err.rfind("write " + link + ":", 0), 0u) << err;
    // symlink_status looks at the link itself; a plain exists would follow it to the device and
    // stay true.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(read(p), "old");
  }

  // Rename onto a directory fails: the temporary goes, the target stays.
  fs::create_directory(dir_ + "/sub");
  ASSERT_TRUE(orv::fsx::writeAtomic(dir_ + "/sub/keep", "k"));
  EXPECT_FALSE(orv::fsx::writeAtomic(dir_ + "/sub", "new", {}, &err));
  EXPECT_EQ(err.rfind("rename ", 0), 0u) << err;
  EXPECT_TRUE(fs::is_directory(dir_ + "/sub"));
  // These are conf and sub; a leftover temporary would be a third.
  EXPECT_EQ(entries(), 2u);
  EXPECT_EQ(read(p), "old");
}

TEST_F(Fsx, ReadFile) {
  std::string p = dir_ + "/data";
  ASSERT_TRUE(orv::fsx::writeAtomic(p, std::string(200000, 'z')));
  std::string s, err;
  // Starts as true so that the successful read has to clear it.
  bool missing = true;
  ASSERT_TRUE(orv::fsx::readFile(p, s, SIZE_MAX, &err, &missing));
  EXPECT_EQ(s.size(), 200000u);
  EXPECT_FALSE(missing);
  // The limit cuts the result to 10 bytes and is no error; the 200000 bytes already in s are
  // replaced.
  ASSERT_TRUE(orv::fsx::readFile(p, s, 10));
  EXPECT_EQ(s, std::string(10, 'z'));
  EXPECT_FALSE(orv::fsx::readFile(dir_ + "/none", s, SIZE_MAX, &err, &missing));
  EXPECT_TRUE(missing);
  EXPECT_EQ(err, "open " + dir_ + "/none: No such file or directory");
}

TEST_F(Fsx, FileLockExcludesOtherProcess) {
  std::string lockPath = dir_ + "/lock";
  std::string err;
  auto lock = orv::fsx::FileLock::acquire(lockPath, 0600, &err);
  ASSERT_TRUE(lock) << err;
  EXPECT_EQ(modeOf(lockPath), 0600u);

  // Another process (flock(1) on the same file) cannot take it meanwhile.
  orv::proc::Options o;
  o.timeout = std::chrono::seconds(10);
  auto other = orv::proc::run({"flock", "-n", lockPath, "true"}, o);
  EXPECT_EQ(other.outcome, orv::proc::Outcome::Exited);
  // With -n, flock(1) exits with 1 at once when the lock is taken.
  EXPECT_EQ(other.exitCode, 1);
  // Moving the guard keeps the lock; destroying it releases it.
  auto moved = std::move(*lock);
  lock.reset();
  EXPECT_EQ(orv::proc::run({"flock", "-n", lockPath, "true"}, o).exitCode, 1);  // moved, still held
  { auto gone = std::move(moved); }
  EXPECT_TRUE(orv::proc::run({"flock", "-n", lockPath, "true"}, o).ok());

  EXPECT_FALSE(orv::fsx::FileLock::acquire(dir_ + "/no/such/lock", 0600, &err));

  // The bounded wait gives up while the lock is held and gets a free one.
  auto held = orv::fsx::FileLock::acquire(lockPath, 0600, &err);
  ASSERT_TRUE(held) << err;
  auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  // flock locks belong to the open file, so a second open conflicts even within one process.
  EXPECT_FALSE(orv::fsx::FileLock::acquireUntil(lockPath, soon, std::chrono::milliseconds(10),
                                                0600, &err));
  EXPECT_EQ(err, "flock " + lockPath + ": timed out");
  held.reset();
  // The deadline has passed by now, so success shows that a free lock is taken even with no time
  // left.
  EXPECT_TRUE(orv::fsx::FileLock::acquireUntil(lockPath, soon, std::chrono::milliseconds(10)));
}

}  // namespace
