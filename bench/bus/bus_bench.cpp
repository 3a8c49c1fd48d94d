// Wall time of one bus call (rpcd's `session access`, native and cheap)
// made three ways in one run: the `ubus` command line, the project's client
// on a new connection, and the floor on the platform's library. Runs inside
// the simulated router (its real ubusd and rpcd).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <orv/ubus.h>

extern "C" int floor_call(const char* object, const char* method, const char* json);
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kObject = "session";
constexpr const char* kMethod = "access";
constexpr const char* kMessage =
    R"({"ubus_rpc_session":"00000000000000000000000000000000","scope":"ubus","object":"x","function":"y"})";

double medianMicros(const std::function<bool()>& once, int runs) {
  for (int i = 0; i < 20; i++) once();  // warm-up
  std::vector<double> t;
  for (int i = 0; i < runs; i++) {
    auto t0 = Clock::now();
    if (!once()) {
      std::fprintf(stderr, "bus bench: a call failed\n");
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

bool commandLine() {
  const char* argv[] = {"ubus", "call", kObject, kMethod, kMessage, nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "ubus", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool client() {
  orv::ubus::Client c;
  return c.call(kObject, kMethod, kMessage, Clock::now() + std::chrono::seconds(3)).ok();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  double floor = medianMicros([] { return floor_call(kObject, kMethod, kMessage) == 0; }, runs);
  double cli = medianMicros(commandLine, runs);
  double own = medianMicros(client, runs);
  std::printf("one `session access` call, median of %d (floor: libubus connect+lookup+invoke):\n", runs);
  std::printf("  %-40s %8.1f us  (%.2fx floor)\n", "ubus command line (a process per call)", cli, cli / floor);
  std::printf("  %-40s %8.1f us  (%.2fx floor)\n", "orv::ubus::Client, new connection", own, own / floor);
  std::printf("  %-40s %8.1f us\n", "floor", floor);
  return 0;
}
