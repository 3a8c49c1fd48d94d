/*
 * Runs real child processes through orv::proc::run, many of them sh one-liners, and checks how
 * each ended, what was captured and how long it took. Tests of limits use children that would run
 * far longer than the limit, so a runner that merely waits fails the time bound. The last test
 * checks lookPath against a scratch directory. Everything needs a Unix system with sh and the
 * usual tools, and the descriptor test also reads /proc.
 */
#include "orv/proc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orv::proc::Capture;
using orv::proc::Kill;
using orv::proc::Options;
using orv::proc::Outcome;
using orv::proc::run;

// The limit doubles as a safety net: a child that hangs ends as TimedOut and fails its test
// instead of stalling the binary.
Options limit(std::chrono::milliseconds t) {
  Options o;
  o.timeout = t;
  return o;
}

TEST(Proc, ExitStatusAndDescribe) {
  auto r = run({"sh", "-c", "echo hi; exit 3"}, limit(5s));
  EXPECT_EQ(r.outcome, Outcome::Exited);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "hi\n");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.describe(), "exit status 3");

  auto ok = run({"/bin/true"}, limit(5s));
  EXPECT_TRUE(ok.ok());

  // $$ is the shell's own pid, so the direct child itself dies by the signal and leaves no exit
  // status.
  auto sig = run({"sh", "-c", "kill -9 $$"}, limit(5s));
  EXPECT_EQ(sig.outcome, Outcome::Signaled);
  EXPECT_EQ(sig.signal, SIGKILL);
  EXPECT_EQ(sig.describe(), "signal: killed");
}

TEST(Proc, StartFailed) {
  // The bare name goes through the PATH search, the one with a slash does not; both must report
  // the same errno, not a shell-like exit status.
  for (std::vector<std::string> argv : {std::vector<std::string>{"no-such-program-here"},
                                        std::vector<std::string>{"/nonexistent/prog"}}) {
    auto r = run(argv, limit(5s));
    EXPECT_EQ(r.outcome, Outcome::StartFailed);
    EXPECT_EQ(r.startErrno, ENOENT);
    EXPECT_EQ(r.describe(), "start failed: No such file or directory");
  }
  // The path exists, but executing a directory is refused with EACCES rather than ENOENT.
  auto dir = run({"/"}, limit(5s));
  EXPECT_EQ(dir.outcome, Outcome::StartFailed);
  EXPECT_EQ(dir.startErrno, EACCES);
  EXPECT_EQ(run({}, {}).outcome, Outcome::StartFailed);
}

TEST(Proc, KilledAtLimit) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = run({"sleep", "10"}, limit(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.describe(), "timed out");

  // An absolute deadline counts as well, the earlier one wins.
  Options o = limit(60s);
  // The 60 s timeout outlasts the 10 s sleep, so only this deadline can produce TimedOut.
  o.deadline = std::chrono::steady_clock::now() + 100ms;
  t0 = std::chrono::steady_clock::now();
  r = run({"sleep", "10"}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
}

TEST(Proc, TermThenKill) {
  // Exits on SIGTERM: ends by SIGTERM.
  Options o = limit(100ms);
  o.kill = Kill::TermThenKill;
  auto r = run({"sleep", "10"}, o);
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  EXPECT_EQ(r.signal, SIGTERM);

  // Ignores SIGTERM: needs the SIGKILL after the grace period.
  o.grace = 300ms;
  auto t0 = std::chrono::steady_clock::now();
  // The trap is set before the echo, so "ready" in the output proves that SIGTERM was already
  // ignored when the limit struck. Ignored signals stay ignored across exec, so the short sleeps
  // survive it too.
  r = run({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"}, o);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.output, "ready\n");
  // The 100 ms limit plus 300 ms grace make about 400 ms; a SIGKILL sent without waiting would
  // come near 100 ms.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 5s);
}

// Signal 0 delivers nothing and only checks that the pid exists; EPERM means it exists under
// another user. A zombie still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

TEST(Proc, GroupKilledWithLeader) {
  // The grandchild prints its pid and outlives the shell unless the group dies.
  auto r = run({"sh", "-c", "sleep 30 & echo $!; wait"}, limit(200ms));
  ASSERT_EQ(r.outcome, Outcome::TimedOut);
  pid_t grandchild = std::stoi(r.output);
  // The orphaned grandchild is reaped by another process, so its pid can linger for a moment after
  // the kill. Polling lasts up to 100 x 20 ms = 2 s, far less than its 30 s sleep.
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(Proc, OutputCapDropsTheRest) {
  Options o = limit(10s);
  o.outputCap = 1000;
  // 4 MB is far beyond any pipe buffer: the child only finishes if we keep reading.
  auto r = run({"sh", "-c", "head -c 4000000 /dev/zero | tr '\\0' x; echo done >&2; exit 0"}, o);
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output, std::string(1000, 'x'));
  EXPECT_TRUE(r.truncated);

  auto small = run({"echo", "short"}, o);
  EXPECT_EQ(small.output, "short\n");
  EXPECT_FALSE(small.truncated);
}

TEST(Proc, StdinData) {
  Options o = limit(10s);
  // More than a pipe holds, so the data must be fed while the child runs. wc prints only at end of
  // input, so the write end must also be closed: 3000000 + 3 bytes give 3000003.
  o.stdinData = std::string(3000000, 'a') + "end";
  auto r = run({"sh", "-c", "wc -c; tail -c 3"}, o);
  // wc reads everything, so tail sees nothing left.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(std::stoul(r.output), 3000003u);

  o.stdinData = "line\n";
  EXPECT_EQ(run({"cat"}, o).output, "line\n");

  // A child that never reads its input does not hang the runner.
  o.stdinData = std::string(3000000, 'a');
  // The child exits with data still unwritten. The broken pipe must neither kill this process by
  // SIGPIPE nor turn the result into a failure.
  auto r2 = run({"true"}, o);
  EXPECT_TRUE(r2.ok()) << r2.describe();

  // Without data the child reads /dev/null.
  EXPECT_EQ(run({"cat"}, limit(5s)).output, "");
}

TEST(Proc, CaptureModes) {
  std::vector<std::string> argv{"sh", "-c", "echo out; echo err >&2; echo out2"};
  struct Case {
    Capture capture;
    const char* out;
    const char* err;
  } cases[] = {
      {Capture::Stdout, "out\nout2\n", ""},
      {Capture::Combined, "out\nerr\nout2\n", ""},
      {Capture::Separate, "out\nout2\n", "err\n"},
  };
  // Combined must keep the order in which the child wrote, with err between the two out lines.
  // Only Separate fills errOutput.
  for (const auto& c : cases) {
    Options o = limit(5s);
    o.capture = c.capture;
    auto r = run(argv, o);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, c.out);
    EXPECT_EQ(r.errOutput, c.err);
  }
}

TEST(Proc, EnvironmentAndNoZombies) {
  Options o = limit(5s);
  // HOME is normally inherited as well, so this shows that a given entry wins over the inherited
  // one.
  o.env = {"ORV_TEST_X=1", "HOME=/elsewhere"};
  auto r = run({"sh", "-c", "echo $ORV_TEST_X $HOME"}, o);
  EXPECT_EQ(r.output, "1 /elsewhere\n");

  // Every child is reaped: nothing is left to wait for.
  run({"sleep", "10"}, limit(50ms));
  run({"true"}, limit(5s));
  // With WNOHANG, 0 would mean a child still running and a pid an unreaped one; -1 with ECHILD
  // means no children at all. It covers the whole process, so a child left by an earlier test
  // fails here too.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Proc, ChildGetsOnlyStandardDescriptors) {
  // A descriptor opened without close-on-exec, as a library might.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // dup2 leaves close-on-exec off on the copy, so descriptor 57 would survive into the child
  // unless run prevents it.
  ASSERT_EQ(::dup2(fd, 57), 57);
  ::close(fd);
  auto r = run({"sh", "-c", "test -e /proc/$$/fd/57 && echo leaked; echo done"}, limit(5s));
  ::close(57);
  EXPECT_EQ(r.output, "done\n");
}

TEST(Proc, CancelEndsRunningChildAndStartsNoMore) {
  orv::proc::Cancel cancel;
  Options o = limit(30s);
  o.cancel = &cancel;
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    cancel.trigger();
  });
  auto r = run({"sh", "-c", "sleep 30 & wait"}, o);
  t.join();
  // Cancelling is reported as TimedOut, although the 30 s limit is far off.
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  EXPECT_LT(r.elapsed, 20s);
  // The trigger is not used up by the first run: the same Cancel makes this one fail before any
  // child starts.
  r = run({"true"}, o);
  EXPECT_EQ(r.outcome, Outcome::StartFailed);
  EXPECT_EQ(r.startErrno, ECANCELED);
}

TEST(Proc, BackgroundHolderDoesNotBlock) {
  // The child exits at once, a grandchild keeps stdout open for long.
  Options o = limit(20s);
  o.processGroup = false;
  auto t0 = std::chrono::steady_clock::now();
  // The sleep inherits stdout, so end of file comes only after 3 s. Run has to return on the
  // child's exit, yet still deliver the "a" written before it.
  auto r = run({"sh", "-c", "echo a; sleep 3 & exit 0"}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, "a\n");
}

TEST(Proc, LookPath) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/orv-lookpath-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto file = [&](const std::string& name, unsigned mode) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the mode changes.
    std::ofstream(dir + "/" + name) << "#!/bin/sh\n";
    ::chmod((dir + "/" + name).c_str(), mode);
  };
  file("tool", 0755);
  file("plain", 0644);
  fs::create_directories(dir + "/sub/tool");  // a directory of the same name comes first
  const std::string path = dir + "/sub:" + dir;
  // Directories usually carry execute bits too, so a permission check alone would stop at
  // sub/tool; the search must go on to the next entry.
  EXPECT_EQ(orv::proc::lookPath("tool", path.c_str()), dir + "/tool");
  EXPECT_EQ(orv::proc::lookPath("plain", path.c_str()), std::nullopt);
  EXPECT_EQ(orv::proc::lookPath("missing", path.c_str()), std::nullopt);
  EXPECT_EQ(orv::proc::lookPath("", path.c_str()), std::nullopt);
  // A path is taken as it is, never searched.
  EXPECT_EQ(orv::proc::lookPath(dir + "/tool", "/nonexistent"), dir + "/tool");
  EXPECT_EQ(orv::proc::lookPath(dir + "/plain", path.c_str()), std::nullopt);
  EXPECT_EQ(orv::proc::lookPath(dir + "/sub/tool", path.c_str()), std::nullopt);
  EXPECT_EQ(orv::proc::lookPath("sub/tool", path.c_str()), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
