// run_capture: output cap, exit statuses and the time limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "identify.h"
#include "runner.h"

namespace {

double seconds_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

std::string join(const string_set& s) {
  std::string out;
  for (size_t i = 0; i < s.count; i++) out += (i ? " " : "") + std::string(s.items[i]);
  return out;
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

TEST(RunCapture, ChildGetsOnlyStandardDescriptors) {
  int fd = open("/dev/null", O_RDONLY);  // without close-on-exec, as a library might
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  char out[64];
  EXPECT_EQ(sh("test -e /proc/$$/fd/57 && echo leaked; echo done", out, sizeof out), 0);
  close(57);
  EXPECT_STREQ(out, "done\n");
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
  EXPECT_LT(took, 15.0);  // killed, not left to its 30 s (room for a loaded machine)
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

// run_at needs the modem shell library at its installed path: these run on
// the simulated router only (the wwprobed_run_at_sim test), with a library
// of their own in place of the sim's.
class RunAt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("ORV_SIM")) GTEST_SKIP() << "needs the simulated router";
    FILE* f = fopen(WW_MODEM_UTIL, "w");
    ASSERT_NE(f, nullptr);
    fputs(
        "at() { printf 'at|%s|%s\\n' \"$1\" \"$2\"; }\n"
        "fastat() {\n"
        "  if [ \"$2\" = HANG ]; then\n"
        "    ( trap '' TERM; exec sleep 30 ) & echo $! >/tmp/wwprobe-hang.pid\n"
        "    trap '' TERM; while :; do sleep 0.05; done\n"
        "  fi\n"
        "  printf 'fastat|%s|%s\\n' \"$1\" \"$2\"; return 3\n"
        "}\n",
        f);
    fclose(f);
  }
};

TEST_F(RunAt, PortAndCommandStayData) {
  char out[WW_AT_OUTPUT_CAP];
  const char* port = "/dev/tty$(touch /tmp/wwprobe-pwned);`touch /tmp/wwprobe-pwned`";
  const char* cmd = "AT+X=\"a b\";'$HOME'|&>";
  EXPECT_EQ(run_at(port, cmd, false, 5, out), 0);
  EXPECT_EQ(std::string(out), std::string("at|") + port + "|" + cmd + "\n");
  EXPECT_EQ(run_at(port, cmd, true, 5, out), 3);
  EXPECT_EQ(std::string(out), std::string("fastat|") + port + "|" + cmd + "\n");
  EXPECT_NE(access("/tmp/wwprobe-pwned", F_OK), 0);
}

TEST_F(RunAt, HangingCommandKilledWithItsProcessGroup) {
  char out[WW_AT_OUTPUT_CAP];
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(run_at("/dev/null", "HANG", true, 1, out), -2);
  double took = seconds_since(start);
  EXPECT_GE(took, 1.15);
  EXPECT_LT(took, 15.0);  // killed, not left to its 30 s (room for a loaded machine)
  // The grandchild ignored SIGTERM too and outlived the shell: it must be
  // gone (or a zombie waiting for init), not sleeping on.
  FILE* f = fopen("/tmp/wwprobe-hang.pid", "r");
  ASSERT_NE(f, nullptr);
  int pid = 0;
  ASSERT_EQ(fscanf(f, "%d", &pid), 1);
  fclose(f);
  char path[64], stat[256] = "";
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  // The kill is sent; wait (generously) for the kernel to carry it out.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; i++) {
    FILE* s = fopen(path, "r");
    gone = !s;
    if (s) {
      if (!fgets(stat, sizeof stat, s)) stat[0] = '\0';
      fclose(s);
      gone = strstr(stat, ") Z ") != nullptr;
    }
    if (!gone) usleep(50 * 1000);
  }
  EXPECT_TRUE(gone) << stat;
}

// Port probes run in batches of at_probe_workers threads, joined in port
// order; a port answers when its quick ATI works and prints OK or ATI.
TEST_F(RunAt, ProbesRunInBatches) {
  FILE* f = fopen(WW_MODEM_UTIL, "w");
  ASSERT_NE(f, nullptr);
  fputs(
      "fastat() {\n"
      "  echo \"start $1\" >>/tmp/wwprobe-probes.log; sleep 0.3; echo \"end $1\" >>/tmp/wwprobe-probes.log\n"
      "  case \"$1\" in *4) echo ERROR; return 1 ;; *5) echo junk; return 0 ;; esac\n"
      "  printf 'ATI\\r\\nModel\\r\\nOK\\r\\n'\n"
      "}\n",
      f);
  fclose(f);
  unlink("/tmp/wwprobe-probes.log");
  modem_candidate c;
  candidate_init(&c);
  const char* ports[] = {"/tmp/wwp1", "/tmp/wwp2", "/tmp/wwp3", "/tmp/wwp4", "/tmp/wwp5", "/tmp/wwp6"};
  for (const char* p : ports) {
    if (strcmp(p, "/tmp/wwp6") != 0) fclose(fopen(p, "w"));  // wwp6 has no device file
    string_set_add(&c.ports, p);
  }
  string_set_add(&c.preferred_ports, "/tmp/wwp3");
  probe_ports(&c, 2, 5);
  EXPECT_EQ(join(c.valid_ports), "/tmp/wwp1 /tmp/wwp2 /tmp/wwp3");
  EXPECT_STREQ(c.at_port, "/tmp/wwp3");
  // Each batch starts after the one before it has ended: 1+2, 3+4, 5+6.
  std::ifstream in("/tmp/wwprobe-probes.log");
  std::vector<std::string> events;
  for (std::string line; std::getline(in, line);) events.push_back(line);
  ASSERT_EQ(events.size(), 10u);
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(std::max(at("end /tmp/wwp1"), at("end /tmp/wwp2")), std::min(at("start /tmp/wwp3"), at("start /tmp/wwp4")));
  EXPECT_LT(std::max(at("end /tmp/wwp3"), at("end /tmp/wwp4")), at("start /tmp/wwp5"));
  EXPECT_LT(std::max(at("start /tmp/wwp1"), at("start /tmp/wwp2")), std::min(at("end /tmp/wwp1"), at("end /tmp/wwp2")));
  candidate_free(&c);
}
