// wwprobec: sends one request line to the scan daemon and prints its reply.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <orv/errno_text.h>

#include "request_line.h"

namespace {

const char kSocketPath[] = "/var/run/tarvex/wwprobed.sock";
const int kConnectTries = 20;
const long kRetryNs = 100L * 1000 * 1000;
// A hotplug hook must never hang on a daemon that accepts and says nothing:
// connecting and each write give up after kIoLimitS, reading the whole
// reply after kReplyLimitMs.
const int kIoLimitS = 5;
const long long kReplyLimitMs = 5000;

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// send() rather than write(): a daemon that has already answered and closed
// gives EPIPE, not a SIGPIPE that would kill the client.
bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= (size_t)n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-v") == 0)) {
    printf("wwprobec %s-%s\n", ORV_VERSION, ORV_RELEASE);
    return 0;
  }
  char line[WWC_LINE_CAP];
  if (build_request_line(argc - 1, argv + 1, line, sizeof line) != 0) {
    fputs(wwc_usage, stderr);
    return 2;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("socket");
    return 1;
  }
  timeval io = {kIoLimitS, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, kSocketPath, sizeof addr.sun_path - 1);
  for (int attempt = 1;; attempt++) {
    if (connect(fd, (sockaddr*)&addr, sizeof addr) == 0) break;
    if (attempt == kConnectTries) {
      fprintf(stderr, "wwprobed unavailable at %s: %s\n", kSocketPath, orv::errnoWords(errno));
      close(fd);
      return 2;
    }
    timespec pause = {0, kRetryNs};
    nanosleep(&pause, nullptr);
  }
  // The daemon reads one chunk: when it took the line alone, answered and
  // closed, the newline finds the connection closed and the reply waits.
  if (!write_all(fd, line, strlen(line)) || (!write_all(fd, "\n", 1) && errno != EPIPE)) {
    perror("write");
    close(fd);
    return 1;
  }
  char chunk[4095];
  const long long until = now_ms() + kReplyLimitMs;
  for (;;) {
    long long left = until - now_ms();
    pollfd p = {fd, POLLIN, 0};
    int r = left > 0 ? poll(&p, 1, (int)left) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      fputs("wwprobed did not answer in time\n", stderr);
      close(fd);
      return 2;
    }
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    fwrite(chunk, 1, (size_t)n, stdout);
    fflush(stdout);
  }
  close(fd);
  return 0;
}
