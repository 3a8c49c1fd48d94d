// run_capture: output cap, exit statuses and the time limit.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "runner.h"

namespace {

double seconds_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

int sh(const char* script, char* out, size_t cap, int timeout = 5) {
  const char* argv[] = {"sh", "-c", script, nullptr};
  return run_capture(argv, out, cap, timeout);
}

TEST(RunCapture, StatusAndCombinedOutput) {
  char out[64];
  EXPECT_EQ(sh("echo out; echo err >&2; exit 3", out, sizeof out), 3);
  EXPECT_STREQ(out, "out\nerr\n");
  EXPECT_EQ(sh("kill -9 $$", out, sizeof out), -1);
  const char* missing[] = {"wwprobe-no-such-program", nullptr};
  EXPECT_EQ(run_capture(missing, out, sizeof out, 2), 127);
  // Arguments are never parsed by a shell.
  const char* echo[] = {"echo", "$(id)", ";", "`x`", nullptr};
  EXPECT_EQ(run_capture(echo, out, sizeof out, 2), 0);
  EXPECT_STREQ(out, "$(id) ; `x`\n");
}

TEST(RunCapture, OutputCutAtCapAndChildRunsToItsEnd) {
  char out[100];
  EXPECT_EQ(sh("head -c 200000 /dev/zero | tr '\\0' x; echo; exit 4", out, sizeof out), 4);
  EXPECT_EQ(std::string(out), std::string(99, 'x'));
}

TEST(RunCapture, ChildIgnoringTermIsKilledAfterTheLimit) {
  char out[64];
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(sh("trap '' TERM; echo started; while :; do sleep 0.05; done", out, sizeof out, 1), -2);
  double took = seconds_since(start);
  EXPECT_GE(took, 1.15);
  EXPECT_LT(took, 3.0);
  EXPECT_STREQ(out, "started\n");
}

TEST(RunCapture, GrandchildHoldingThePipeDoesNotBlock) {
  char out[64];
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(sh("sleep 3 & echo done", out, sizeof out), 0);
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_STREQ(out, "done\n");
}

}  // namespace
