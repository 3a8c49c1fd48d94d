/*
 * Runs real shell commands through execTimeout and checks firstLine and onPath against literal
 * strings and a scratch tree. The process tests use a default Env and so need /bin/sh on the host,
 * while the path test points Env.root at the tree.
 */
#include "collect/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;

Env realEnv() { return Env{}; }

TEST(ExecTimeout, CapturesBothStreamsAndReportsFailure) {
  CmdOut r = execTimeout(2s, "/bin/sh", {"-c", "echo out; echo err >&2"}, realEnv());
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.output, "out\nerr\n");

  CmdOut bad = execTimeout(2s, "/bin/sh", {"-c", "echo partial; exit 3"}, realEnv());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.output, "partial\n");  // kept: some callers read it regardless

  CmdOut none = execTimeout(2s, "/nonexistent/program", {}, realEnv());
  EXPECT_FALSE(none.ok());
}

TEST(ExecTimeout, KillsAtTheLimitWithItsChildren) {
  auto t0 = std::chrono::steady_clock::now();
  // The shell's child keeps the pipe open; killing the group ends both.
  CmdOut r = execTimeout(300ms, "/bin/sh", {"-c", "sleep 30 & sleep 30"}, realEnv());
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(r.ok());
  // Far below the 30 s sleeps, yet with ample room above the 300 ms limit for a loaded machine.
  EXPECT_LT(took, 5s);
}

TEST(FirstLine, StopsAtTheFirstNewline) {
  EXPECT_EQ(firstLine("a\nb"), "a");
  EXPECT_EQ(firstLine("\nb"), "");
  EXPECT_EQ(firstLine("whole"), "whole");
  EXPECT_EQ(firstLine(""), "");
}

TEST(OnPath, LooksBelowTheRoot) {
  testing::TempTree t;
  ::setenv("PATH", "/usr/sbin:/usr/bin", 1);
  Env e;
  e.root = t.root.string();
  EXPECT_FALSE(onPath("dockerd", e));
  t.write("/usr/bin/dockerd", "#!/bin/sh\n", 0755);
  EXPECT_TRUE(onPath("dockerd", e));
  t.write("/usr/sbin/iw", "not executable", 0644);
  EXPECT_FALSE(onPath("iw", e));
  t.mkdir("/usr/bin/iwinfo");
  EXPECT_FALSE(onPath("iwinfo", e));
  // The file does exist at this path under the root, but a name is looked up in the PATH
  // directories, not from the root itself.
  EXPECT_FALSE(onPath("usr/bin/dockerd", e));
}

}  // namespace
}  // namespace orvd::collect
