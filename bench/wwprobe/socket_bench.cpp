// Requests per second on the daemon's socket: one connection per request,
// as wwprobec makes them. Needs a running daemon (see run.sh).
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "paths.h"

namespace {

// Sends one line and reads until the peer closes, which marks the end of the reply. An empty reply
// counts as failure.
bool round_trip(const char* line, char* reply, size_t cap) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, WW_SOCKET_PATH, sizeof addr.sun_path - 1);
  // EAGAIN is retried after 100 microseconds; any other error gives up.
  while (connect(fd, (sockaddr*)&addr, sizeof addr) != 0) {
    if (errno != EAGAIN) {
      close(fd);
      return false;
    }
    usleep(100);
  }
  // MSG_NOSIGNAL keeps a closed peer from killing the benchmark with SIGPIPE.
  send(fd, line, strlen(line), MSG_NOSIGNAL);
  // One byte is kept for the terminator. A full buffer makes the next read ask for 0 bytes, which
  // ends the loop.
  size_t used = 0;
  ssize_t n;
  while ((n = read(fd, reply + used, cap - 1 - used)) > 0) used += (size_t)n;
  reply[used] = '\0';
  close(fd);
  return used > 0;
}

void run(benchmark::State& state, const char* line, const char* expect) {
  char reply[256];
  for (auto _ : state) {
    if (!round_trip(line, reply, sizeof reply) || !strstr(reply, expect)) {
      state.SkipWithError("no daemon, or an unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SocketStatus(benchmark::State& state) { run(state, "status\n", "\"queue\""); }
void BM_SocketDedupAdd(benchmark::State& state) {
  char reply[256];
  round_trip("add 7-7 usb 100000\n", reply, sizeof reply);  // the job every later add meets
  run(state, "add 7-7 usb 100000\n", "deduplicated");
}

// Wall time, since CPU time would leave out the wait for the daemon.
BENCHMARK(BM_SocketStatus)->UseRealTime();
BENCHMARK(BM_SocketDedupAdd)->UseRealTime();

}  // namespace
