// Running other programs with a time limit, bounded capture and a kill
// policy. The child is started with posix_spawn, so a program that cannot
// be executed is reported with its errno.
#include "orv/proc.h"
#include "orv/text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orv::proc {
namespace {

using std::chrono::milliseconds;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool makePipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// Our environment with `extra` entries replacing those of the same name.
std::vector<std::string> buildEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** p = environ; p && *p; ++p) {
    std::string e(*p);
    bool replaced = false;
    for (const auto& x : extra)
      if (nameOf(x) == nameOf(e)) replaced = true;
    if (!replaced) env.push_back(std::move(e));
  }
  for (const auto& x : extra) env.push_back(x);
  return env;
}

// Writes to a pipe whose reader may be gone without dying of SIGPIPE: the
// signal is blocked for the write and a SIGPIPE it raised is consumed.
ssize_t writeNoSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = ::write(fd, data, len);
  int e = errno;
  if (n < 0 && e == EPIPE && !wasPending) {
    struct timespec zero{};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return n;
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// The child gets only 0, 1 and 2: a descriptor some library opened without
// close-on-exec (or one this process inherited) must not reach a program we
// run. glibc closes the rest in the child in one step; elsewhere (musl) the
// descriptors open now are listed and each is closed in the child, which
// ignores those that are closed by then.
void closeAboveStderr(posix_spawn_file_actions_t* fa) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
#else
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int self = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd <= 2 || fd == self) continue;
    posix_spawn_file_actions_addclose(fa, static_cast<int>(fd));
  }
  ::closedir(d);
#endif
}

struct Stream {
  Fd fd;
  std::string* out = nullptr;
};

void drain(Stream& s, size_t cap, bool& truncated) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(s.fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return;
      s.fd.reset();
      return;
    }
    if (n == 0) {
      s.fd.reset();
      return;
    }
    size_t keep = static_cast<size_t>(n);
    if (cap && s.out->size() + keep > cap) {
      keep = cap - s.out->size();
      truncated = true;
    }
    s.out->append(buf, keep);
    if (static_cast<size_t>(n) < sizeof buf) return;
  }
}

}  // namespace

Cancel::Cancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancel::~Cancel() {
  if (fd_ >= 0) ::close(fd_);
}

void Cancel::trigger() {
  set_.store(true);
  uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

std::string Result::describe() const {
  switch (outcome) {
    case Outcome::Exited:
      return "exit status " + std::to_string(exitCode);
    case Outcome::Signaled: {
      const char* s = ::strsignal(signal);
      std::string name = s ? s : ("signal " + std::to_string(signal));
      if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
      return "signal: " + name;
    }
    case Outcome::TimedOut:
      return "timed out";
    case Outcome::StartFailed:
      return std::string("start failed: ") + text::errnoText(startErrno);
  }
  return "unknown";
}

std::optional<std::string> lookPath(std::string_view program, const char* pathEnv,
                                    const std::vector<std::string>& fallbackDirs) {
  auto executable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::string p(program);
    if (executable(p)) return p;
    return std::nullopt;
  }
  auto in = [&](std::string_view dir) {
    std::string p(dir.empty() ? "." : dir);
    if (p.back() != '/') p += '/';
    p += program;
    return p;
  };
  if (!pathEnv) pathEnv = std::getenv("PATH");
  if (pathEnv && *pathEnv) {  // an empty PATH names no directory
    std::string_view dirs(pathEnv);
    while (true) {
      size_t colon = dirs.find(':');
      std::string p = in(dirs.substr(0, colon));
      if (executable(p)) return p;
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  for (const std::string& dir : fallbackDirs) {
    std::string p = in(dir);
    if (executable(p)) return p;
  }
  return std::nullopt;
}

Result run(const std::vector<std::string>& argv, const Options& opt) {
  Result res;
  const auto start = Clock::now();
  auto finish = [&] {
    res.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    return std::move(res);
  };
  if (argv.empty() || argv[0].empty()) {
    res.startErrno = ENOENT;
    return finish();
  }
  if (opt.cancel && opt.cancel->triggered()) {
    res.startErrno = ECANCELED;
    return finish();
  }

  std::optional<Clock::time_point> limit = opt.deadline;
  if (opt.timeout.count() > 0) {
    auto t = start + opt.timeout;
    if (!limit || t < *limit) limit = t;
  }

  Fd inR, inW, outR, outW, errR, errW;
  bool ok = makePipe(outR, outW);
  if (ok && opt.stdinData) ok = makePipe(inR, inW);
  if (ok && opt.capture == Capture::Separate) ok = makePipe(errR, errW);
  if (!ok) {
    res.startErrno = errno;
    return finish();
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  if (opt.stdinData) posix_spawn_file_actions_adddup2(&fa, inR.fd, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
  switch (opt.capture) {
    case Capture::Stdout:
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      break;
    case Capture::Combined:
      posix_spawn_file_actions_adddup2(&fa, outW.fd, 2);
      break;
    case Capture::Separate:
      posix_spawn_file_actions_adddup2(&fa, errW.fd, 2);
      break;
  }
  closeAboveStderr(&fa);
  // The child starts with default dispositions and nothing blocked, whatever
  // this process did to its own (servers ignore SIGPIPE, for one).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (opt.processGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> envStore = buildEnv(opt.env);
  std::vector<char*> envp, args;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore(argv);
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = argv[0].find('/') == std::string::npos
               ? ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data())
               : ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    res.startErrno = rc;
    return finish();
  }
  inR.reset();
  outW.reset();
  errW.reset();

  Stream out{Fd(outR.fd), &res.output};
  outR.fd = -1;
  Stream err{Fd(errR.fd), &res.errOutput};
  errR.fd = -1;
  for (int fd : {out.fd.fd, err.fd.fd, inW.fd})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string_view pendingIn = opt.stdinData ? std::string_view(*opt.stdinData) : std::string_view();
  if (inW.fd >= 0 && pendingIn.empty()) inW.reset();

  Fd pidfd(pidfdOpen(pid));
  const int target = opt.processGroup ? -pid : pid;
  bool exited = false;       // the child has ended (not yet reaped)
  int sentSignal = 0;        // the last signal we sent
  bool timedOut = false;
  // SIGKILL due after SIGTERM (a flag beside a plain time point: GCC's -Os
  // warns falsely about an optional here).
  bool killPending = false;
  Clock::time_point killAt{};
  // Once the child is gone, a grandchild may still hold the pipes open; they
  // are read for a short while, never past the limit.
  std::optional<Clock::time_point> drainUntil;

  auto childEnded = [&] {
    siginfo_t si{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT);
    } while (r != 0 && errno == EINTR);
    return r == 0 && si.si_pid == pid;
  };

  for (;;) {
    auto now = Clock::now();
    if (!exited && childEnded()) {
      exited = true;
      if (timedOut) break;  // nothing more worth reading
      auto d = now + milliseconds(500);
      if (limit && *limit < d) d = *limit;
      drainUntil = d;
    }
    if (exited && ((out.fd.fd < 0 && err.fd.fd < 0) || now >= *drainUntil)) break;
    if (!exited) {
      const bool cancelled = opt.cancel && opt.cancel->triggered();
      if (!timedOut && ((limit && now >= *limit) || cancelled)) {
        timedOut = true;
        sentSignal = opt.kill == Kill::Immediate ? SIGKILL : SIGTERM;
        ::kill(target, sentSignal);
        if (sentSignal == SIGTERM) {
          killAt = now + opt.grace;
          killPending = true;
        }
        // The pipes no longer matter; stop feeding the child.
        inW.reset();
      } else if (killPending && now >= killAt) {
        sentSignal = SIGKILL;
        ::kill(target, SIGKILL);
        killPending = false;
      }
    }

    // Wait for I/O, the child's end, or the next point in time.
    std::optional<Clock::time_point> wake;
    if (!exited) {
      if (!timedOut) wake = limit;
      else if (killPending) wake = killAt;
    } else {
      wake = drainUntil;
    }
    struct pollfd pfds[5];
    nfds_t n = 0;
    int iOut = -1, iErr = -1, iIn = -1;
    if (out.fd.fd >= 0) { iOut = static_cast<int>(n); pfds[n++] = {out.fd.fd, POLLIN, 0}; }
    if (err.fd.fd >= 0) { iErr = static_cast<int>(n); pfds[n++] = {err.fd.fd, POLLIN, 0}; }
    if (inW.fd >= 0) { iIn = static_cast<int>(n); pfds[n++] = {inW.fd, POLLOUT, 0}; }
    bool havePidfd = pidfd.fd >= 0 && !exited;
    if (havePidfd) pfds[n++] = {pidfd.fd, POLLIN, 0};
    if (opt.cancel && opt.cancel->fd() >= 0 && !exited && !timedOut)
      pfds[n++] = {opt.cancel->fd(), POLLIN, 0};
    int timeoutMs = -1;
    if (wake) {
      auto ms = std::chrono::ceil<milliseconds>(*wake - now).count();
      timeoutMs = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
    }
    // Without a pidfd the child's end is noticed by looking now and then.
    if (!havePidfd && !exited && (timeoutMs < 0 || timeoutMs > 10)) timeoutMs = 10;
    int pr = ::poll(pfds, n, timeoutMs);
    if (pr < 0) {
      if (errno == EINTR) continue;
      // Should not happen; avoid spinning.
      ::usleep(1000);
      continue;
    }
    if (iOut >= 0 && pfds[iOut].revents) drain(out, opt.outputCap, res.truncated);
    if (iErr >= 0 && pfds[iErr].revents) drain(err, opt.outputCap, res.truncated);
    if (iIn >= 0 && pfds[iIn].revents) {
      if (pfds[iIn].revents & (POLLERR | POLLHUP)) {
        inW.reset();
      } else {
        ssize_t w = writeNoSigpipe(inW.fd, pendingIn.data(), std::min<size_t>(pendingIn.size(), 65536));
        if (w > 0) pendingIn.remove_prefix(static_cast<size_t>(w));
        else if (w < 0 && errno != EAGAIN && errno != EINTR) inW.reset();
        if (pendingIn.empty()) inW.reset();
      }
    }
  }

  // Whatever already sits in the pipes is kept.
  if (out.fd.fd >= 0) drain(out, opt.outputCap, res.truncated);
  if (err.fd.fd >= 0) drain(err, opt.outputCap, res.truncated);

  // The child has ended. After a time-out, whatever is left of its group
  // goes too, before the leader is reaped so the group id cannot be reused.
  if (timedOut && opt.processGroup) ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);

  if (timedOut) {
    res.outcome = Outcome::TimedOut;
    res.signal = WIFSIGNALED(status) ? WTERMSIG(status) : sentSignal;
  } else if (WIFSIGNALED(status)) {
    res.outcome = Outcome::Signaled;
    res.signal = WTERMSIG(status);
  } else {
    res.outcome = Outcome::Exited;
    res.exitCode = WEXITSTATUS(status);
  }
  return finish();
}

}  // namespace orv::proc
