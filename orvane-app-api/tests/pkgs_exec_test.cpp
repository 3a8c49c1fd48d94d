/*
 * Checks the program lookup and execRun with the real process runner, using small shell scripts in
 * a temporary directory as the program. The lookup test runs nothing and just compares paths. The
 * others cover a program that can't be found, one that exits with an error and one that outlives
 * its deadline.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "pkgs/pkgs.h"
#include "testutil.h"

namespace orvapi::pkgs {
namespace {

// The mode is set by chmod after the write, because chmod is not subject to the umask.
void script(const std::string& path, const std::string& body, mode_t mode = 0755) {
  testutil::writeText(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), mode);
}

// Running (a zombie waiting for its reaper counts as gone).
bool alive(pid_t pid) {
  std::string stat = testutil::readText("/proc/" + std::to_string(pid) + "/stat");
  // The state letter stands two characters after the parenthesis that closes the command name. The
  // last one is searched for since the name may contain one itself. In "7 (sh) S" it is at index 5
  // and the state at 7. Text without one counts as gone.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

TEST(PkgsExec, ProgramOnPathThenFallbacks) {
  testutil::TempDir tmp;
  script(tmp.path("path1/apk"), "", 0644);  // not executable: skipped
  script(tmp.path("path2/apk"), "");
  script(tmp.path("sbin/apk"), "");
  std::filesystem::create_directories(tmp.path("bin/apk"));  // a directory: skipped
  script(tmp.path("usrbin/apk"), "");
  std::string path = tmp.path("path1") + ":" + tmp.path("path2");
  // Fallbacks are tried in the order given, so usrbin wins over sbin. Their trailing slash must
  // not be doubled in the result.
  std::vector<std::string> fb{tmp.path("bin/"), tmp.path("usrbin/"), tmp.path("sbin/")};
  auto find = [](const std::string& name, const std::string& pathEnv, const std::vector<std::string>& dirs) {
    return orv::proc::lookPath(name, pathEnv.c_str(), dirs).value_or("");
  };
  EXPECT_EQ(find("apk", path, fb), tmp.path("path2/apk"));
  EXPECT_EQ(find("apk", tmp.path("path1"), fb), tmp.path("usrbin/apk"));
  EXPECT_EQ(find("apk", tmp.path("path1"), {tmp.path("bin/")}), "");
  // A name that contains a slash is taken as a path, with nothing to search.
  EXPECT_EQ(find(tmp.path("sbin/apk"), "", {}), tmp.path("sbin/apk"));
}

TEST(PkgsExec, MissingProgramIsAnError) {
  auto r = exec::execRun(orv::proc::defaultRunner(), std::nullopt, "no-such-apk-here", {"update"}, 0);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err, "executable not found: no-such-apk-here");
}

TEST(PkgsExec, CombinedOutputAndExitStatus) {
  testutil::TempDir tmp;
  script(tmp.path("apk"), "echo out; echo err >&2; echo \"$@\"; exit 3\n");
  auto r = exec::execRun(orv::proc::defaultRunner(), std::nullopt, tmp.path("apk"), {"del", "x y"}, 0);
  // Both streams land in one buffer in the order written, and the output is kept although the run
  // failed.
  EXPECT_EQ(r.output, "out\nerr\ndel x y\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err, "exit status 3");
  EXPECT_FALSE(r.timedOut);
}

TEST(PkgsExec, HungRunKilledWithItsWholeGroup) {
  testutil::TempDir tmp;
  // The helper it starts must die with it.
  script(tmp.path("apk"), "echo fetching; sleep 300 & echo $! > " + tmp.path("child") +
                              "; wait\n");
  auto start = Clock::now();
  // The script waits on its helper, so both are alive at the deadline. Killing the shell alone
  // would leave the sleep running for 300 seconds, far past the 20 second poll.
  auto r = exec::execRun(orv::proc::defaultRunner(), start + std::chrono::milliseconds(500),
                   tmp.path("apk"), {"update"}, 0);
  EXPECT_TRUE(r.timedOut);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.output, "fetching\n");
  pid_t child = std::stoi(testutil::readText(tmp.path("child")));
  // Reaped by init once killed; poll with a generous deadline.
  auto until = Clock::now() + std::chrono::seconds(20);
  while (alive(child) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(child)) << "helper " << child << " still running";
}

}  // namespace
}  // namespace orvapi::pkgs
