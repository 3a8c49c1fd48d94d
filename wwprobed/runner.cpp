#include "runner.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "log.h"
#include "paths.h"

extern char** environ;

namespace {

const int kPollMs = 100;   // longest wait on the pipe at a time
const int kGraceMs = 200;  // SIGTERM to SIGKILL

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
  timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

struct capture {
  char* out;
  size_t cap;
  size_t used;
};

// Reads everything available without blocking. Returns false at end of
// file or on a read error other than EAGAIN.
bool drain(int fd, capture* c) {
  char chunk[512];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      size_t room = c->cap > c->used + 1 ? c->cap - 1 - c->used : 0;
      size_t keep = (size_t)n < room ? (size_t)n : room;
      memcpy(c->out + c->used, chunk, keep);
      c->used += keep;
      c->out[c->used] = '\0';
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// True once the child has exited; does not reap it, so its pid (and
// process group id) stays reserved.
bool child_exited(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The child gets only 0, 1 and 2, whatever a library opened without
// close-on-exec. glibc closes the rest in the child in one step; with other
// C libraries (musl) the descriptors open now are closed one by one.
void close_above_stderr(posix_spawn_file_actions_t* fa) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
#else
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  int self = dirfd(d);
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long fd = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == self) continue;
    posix_spawn_file_actions_addclose(fa, (int)fd);
  }
  closedir(d);
#endif
}

// Spawns argv with stdin on in_fd (/dev/null when -1) and stdout+stderr on write_fd,
// default signal dispositions and an empty signal mask (workers block
// SIGTERM and SIGINT). Returns the pid, 0 when the program could not be
// started (the caller reports 127), -1 on other failures.
pid_t spawn(const char* path, const char* const* argv, int in_fd, int write_fd, bool own_group) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return -1;
  }
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, write_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, write_fd, 2);
  close_above_stderr(&fa);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, path, &fa, &attr, (char* const*)argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) return pid;
  // The exec itself failed: what a forked child would report as 127.
  if (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR || rc == ELOOP ||
      rc == ENAMETOOLONG || rc == EPERM)
    return 0;
  return -1;
}

static_assert(WW_RUN_INPUT_CAP <= PIPE_BUF, "input is written whole before the child starts");

enum { RUN_DONE, RUN_SIGNALLED, RUN_TIMEOUT, RUN_FAILED, RUN_NOEXEC };

// Runs argv and collects its output into out (cap bytes, NUL-terminated).
// On timeout the child (or its whole group) gets SIGTERM and, 200 ms later,
// SIGKILL; members of the group that outlive the child are killed too.
// input (nullptr: /dev/null) is written whole into the child's stdin pipe
// before the child starts, so it is at most PIPE_BUF bytes: such a write to
// an empty pipe never blocks, and no SIGPIPE can come from a child that
// does not read it.
int run_collect(const char* path, const char* const* argv, const char* input, char* out, size_t cap,
                int timeout_seconds, bool own_group, int* exit_status) {
  capture c = {out, cap, 0};
  if (cap) out[0] = '\0';
  int in_fd = -1;
  if (input) {
    size_t len = strlen(input);
    int in[2];
    if (len > PIPE_BUF || pipe2(in, O_CLOEXEC) != 0) return RUN_FAILED;
    ssize_t n = len ? write(in[1], input, len) : 0;
    close(in[1]);
    if (n != (ssize_t)len) {
      close(in[0]);
      return RUN_FAILED;
    }
    in_fd = in[0];
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (in_fd >= 0) close(in_fd);
    return RUN_FAILED;
  }
  pid_t pid = spawn(path, argv, in_fd, fds[1], own_group);
  close(fds[1]);
  if (in_fd >= 0) close(in_fd);
  if (pid <= 0) {
    close(fds[0]);
    return pid == 0 ? RUN_NOEXEC : RUN_FAILED;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  long long deadline = now_ms() + (long long)timeout_seconds * 1000;
  bool open = true;
  int result = RUN_DONE;
  for (;;) {
    if (open) {
      pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, kPollMs) > 0) open = drain(fds[0], &c);
    } else {
      sleep_ms(5);  // pipe closed, child still running (or just exiting)
    }
    if (child_exited(pid)) {
      if (open) drain(fds[0], &c);
      break;
    }
    if (now_ms() < deadline) continue;
    pid_t target = own_group ? -pid : pid;
    kill(target, SIGTERM);
    for (int waited = 0; waited < kGraceMs && !child_exited(pid); waited += 10) sleep_ms(10);
    if (own_group)
      kill(target, SIGKILL);  // the leader's pid is still reserved: not reaped yet
    else if (!child_exited(pid))
      kill(pid, SIGKILL);
    result = RUN_TIMEOUT;
    break;
  }
  close(fds[0]);
  int status = reap(pid);
  if (result == RUN_TIMEOUT) return result;
  if (WIFEXITED(status)) {
    *exit_status = WEXITSTATUS(status);
    return RUN_DONE;
  }
  return RUN_SIGNALLED;
}

}  // namespace

int run_capture(const char* const* argv, char* out, size_t cap, int timeout_seconds) {
  return run_capture_input(argv, nullptr, out, cap, timeout_seconds);
}

int run_capture_input(const char* const* argv, const char* input, char* out, size_t cap,
                      int timeout_seconds) {
  int status = 0;
  switch (run_collect(argv[0], argv, input, out, cap, timeout_seconds, false, &status)) {
    case RUN_DONE: return status;
    case RUN_NOEXEC: return 127;
    case RUN_TIMEOUT: return -2;
    default: return -1;
  }
}

int run_at(const char* port, const char* command, bool fast, int timeout_seconds, char* out) {
  const char* argv[] = {"sh", "-c", WW_AT_SCRIPT, "tarvex-at", fast ? "1" : "0", port, command,
                        nullptr};
  int status = 0;
  int rc = run_collect("/bin/sh", argv, nullptr, out, WW_AT_OUTPUT_CAP, timeout_seconds, true, &status);
  if (rc == RUN_TIMEOUT) {
    log_msg(LOG_LEVEL_WARN, "AT timeout port=%s cmd=%s", port, command);
    return -2;
  }
  return rc == RUN_DONE ? status : -1;
}
