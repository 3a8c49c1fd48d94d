// The program gives up core dumps before it reads the call's input (which
// may hold the router password): while it waits on that input, its core
// limit is already 0.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::string coreLimitLine(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("Max core file size")) return line;
  return "";
}

TEST(AppApiProcess, NoCoreDumpsBeforeReadingInput) {
  const char* build = std::getenv("ORV_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string bin = std::string(build) + "/bin/orvane-app-api";
  // It starts with core dumps allowed, so that only the program can end them.
  struct rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  if (core.rlim_max == 0) GTEST_SKIP() << "core dumps are off for this test already";
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    ::dup2(in[0], 0);
    ::close(in[1]);
    ::execl(bin.c_str(), bin.c_str(), "call", "info", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  // The line reads "Max core file size  0  0  bytes" once it is set.
  bool zero = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !zero && std::chrono::steady_clock::now() < until;) {
    std::istringstream words(coreLimitLine(pid).substr(18));
    std::string soft, hard;
    words >> soft >> hard;
    zero = soft == "0" && hard == "0";
    if (!zero) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(in[1]);  // end of input: the call finishes
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(zero);
  EXPECT_TRUE(WIFEXITED(status)) << status;
}

}  // namespace
