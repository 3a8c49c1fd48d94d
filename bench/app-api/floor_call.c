// The floor of one app API call, as a static program: a hello-world that
// also runs the one `uci` command the call runs (argv after the options)
// and, with --get PORT PATH, makes one HTTP/1.1 GET to 127.0.0.1:PORT and
// reads the reply to its end. No checks beyond what a floor needs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int get(int port, const char* path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 1;
  char req[512];
  size_t n = 0;
  const char* parts[] = {"GET ", path, " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"};
  for (int i = 0; i < 3; i++) {
    size_t l = strlen(parts[i]);
    if (n + l >= sizeof req) return 1;
    memcpy(req + n, parts[i], l);
    n += l;
  }
  if (write(fd, req, n) != (ssize_t)n) return 1;
  char buf[16384];
  ssize_t got, total = 0;
  while ((got = read(fd, buf, sizeof buf)) > 0) total += got;
  close(fd);
  return total > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  int i = 1, port = 0;
  const char* path = NULL;
  if (argc > 3 && strcmp(argv[1], "--get") == 0) {
    port = atoi(argv[2]);
    path = argv[3];
    i = 4;
  }
  if (i < argc) {
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[i], &fa, NULL, argv + i, environ) != 0) return 1;
    int status;
    waitpid(pid, &status, 0);
  }
  if (path && get(port, path) != 0) return 1;
  static const char msg[] = "{\"ok\":true}\n";
  return write(1, msg, sizeof msg - 1) == (ssize_t)(sizeof msg - 1) ? 0 : 1;
}
