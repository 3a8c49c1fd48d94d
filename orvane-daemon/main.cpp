// orvane-daemon: samples the router on two timers and publishes the status
// document as a file and over HTTP.
#include <signal.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/flags.h"
#include "collect/collect.h"
#include "config/config.h"
#include "httpsrv/server.h"
#include "loop/slow_thread.h"
#include "logging/logger.h"
#include "orv/text.h"
#include "metrics/metrics.h"
#include "output/output.h"
#include "paths.h"
#include "push/pusher.h"

namespace {

using orvd::logging::Printf;

// How long the first document waits for the first slow cycle, and how long
// a stopping daemon waits for a slow cycle whose children were ended.
constexpr std::chrono::milliseconds kFirstSlowWait{2000};
constexpr std::chrono::milliseconds kSlowStopWait{3000};
// The remote writer's request deadline, and how long a stopping daemon
// waits for a request in flight to notice (libcurl looks about once a
// second).
constexpr std::chrono::milliseconds kPushLimit{10000};
constexpr std::chrono::milliseconds kPushStopWait{1500};

// A periodic monotonic timer; its first expiry one period from now.
int periodicTimer(std::chrono::seconds period) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return -1;
  itimerspec spec{};
  spec.it_interval.tv_sec = period.count();
  spec.it_value.tv_sec = period.count();
  timerfd_settime(fd, 0, &spec, nullptr);
  return fd;
}

std::string signalName(int sig) { return orv::text::lowerASCII(strsignal(sig)); }

// After a burst of connections the HTTP loops have freed their buffers (16
// KiB each), but glibc keeps freed memory in its arenas: handed back once
// per cycle, the daemon returns to its idle size (about 1 µs when there is
// nothing to give back). musl's allocator returns freed memory by itself.
void giveBackFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  orvd::cli::Flags flags;
  std::string flagErr;
  switch (orvd::cli::parseFlags(std::vector<std::string>(argv + 1, argv + argc), flags, &flagErr)) {
    case orvd::cli::Parse::Help:
      std::fputs(orvd::cli::usage, stderr);
      return 0;
    case orvd::cli::Parse::Error:
      std::fprintf(stderr, "%s\n%s", flagErr.c_str(), orvd::cli::usage);
      return 2;
    case orvd::cli::Parse::Run:
      break;
  }
  if (flags.version) {
    std::printf("orvane-daemon %s-%s\n", orvd::paths::version, orvd::paths::release);
    return 0;
  }

  // SIGTERM and SIGINT are taken through a descriptor from here on, before
  // any cycle or thread exists: every thread inherits the blocked mask, and
  // a signal during start-up or the first slow cycle is handled like any
  // other.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  int sigFd = signalfd(-1, &term, SFD_CLOEXEC);

  // Room for the endpoint's connections: the soft descriptor limit is often
  // 1024, the hard one far higher.
  rlimit nofile{};
  const rlim_t want = orvd::paths::httpMaxConnections + 256;
  if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < want) {
    nofile.rlim_cur = nofile.rlim_max == RLIM_INFINITY ? want : std::min(want, nofile.rlim_max);
    setrlimit(RLIMIT_NOFILE, &nofile);
  }

  orvd::config::Config cfg = orvd::config::Load();
  std::string addr = orvd::config::ListenAddr(cfg);
  Printf("starting %s-%s interval=%ds http=%s", orvd::paths::version, orvd::paths::release, cfg.Interval,
         addr.c_str());

  std::string err;
  if (!orvd::output::EnsureDir(orvd::paths::statusFile, &err))
    Printf("warning: cannot create snapshot dir: %s", err.c_str());

  std::unique_ptr<orvd::collect::Collector> collector = orvd::collect::New(cfg);
  // Every program the collectors run is ended when the daemon stops.
  orv::proc::Cancel stopChildren;
  collector->env.run = [inner = collector->env.run, &stopChildren](
                           const std::vector<std::string>& argv, const orv::proc::Options& opt) {
    orv::proc::Options o = opt;
    o.cancel = &stopChildren;
    return inner(argv, o);
  };
  // Bus calls keep their own limits; once stopping, no new one starts.
  collector->env.bus = [inner = collector->env.bus, &stopChildren](
                           std::chrono::milliseconds limit, const std::string& object,
                           const std::string& method,
                           const std::string& json) -> std::expected<std::string, std::string> {
    if (stopChildren.triggered()) return std::unexpected("stopping");
    return inner(limit, object, method, json);
  };
  orvd::output::Writer writer(orvd::paths::statusFile);

  // The server lives as long as the process; its thread keeps it.
  // Remote write, when a receiver is set: its thread starts once the
  // signals are blocked, so it never takes them.
  std::shared_ptr<orvd::push::Pusher> pusher;
  if (!cfg.Push.url.empty()) {
    std::string instance = cfg.Instance.empty() ? collector->env.hostname() : cfg.Instance;
    orvd::metrics::ExtraLabels labels{{"instance", instance}};
    labels.insert(labels.end(), cfg.Push.labels.begin(), cfg.Push.labels.end());
    pusher = std::make_shared<orvd::push::Pusher>(orvd::push::timingFor(cfg.Push), std::move(labels),
                                                  orvd::push::curlTransport(cfg.Push, kPushLimit));
    Printf("remote write: pushing to %s every %ds as instance=%s", orvd::config::shownURL(cfg.Push.url).c_str(),
           cfg.Push.interval, orv::text::quote(instance).c_str());
  }

  // The server lives as long as the process; its thread keeps it.
  std::shared_ptr<orvd::httpsrv::Server> server = orvd::httpsrv::New(addr);
  if (cfg.Metrics)
    server->metrics = [p = pusher](std::string_view doc, const orvd::metrics::Counters& c) {
      if (!p) return orvd::metrics::Render(doc, c);
      orvd::metrics::PushStats stats = p->Stats();
      return orvd::metrics::Render(doc, c, &stats);
    };
  {
    // The HTTP threads never take SIGPIPE (the termination signals are
    // blocked already).
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    std::thread([server] { server->Run(); }).detach();
    if (pusher) pusher->Start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  auto fastTick = [&] {
    auto bytes = collector->Fast();
    if (!bytes) {
      Printf("collect: %s", bytes.error().c_str());
      return;
    }
    auto doc = std::make_shared<const std::string>(std::move(*bytes));
    std::string werr;
    if (!writer.Write(*doc, &werr)) Printf("write %s: %s", writer.path().c_str(), werr.c_str());
    if (pusher) pusher->Offer(doc, collector->counters);
    server->Set(std::move(doc), collector->counters);
    giveBackFreedMemory();
  };

  // The slow cycle runs on its own thread from now on; the first document
  // waits for its first result, but never longer than kFirstSlowWait.
  orvd::loop::SlowThread slow([&] { collector->Slow(); },
                              std::chrono::duration_cast<std::chrono::milliseconds>(orvd::paths::slowPeriod));

  int ep = epoll_create1(EPOLL_CLOEXEC);
  auto watch = [&](int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  if (sigFd < 0 || ep < 0 || !watch(sigFd) || !watch(slow.firstDoneFd())) {
    Printf("error: cannot set up timers and signals: %s", std::strerror(errno));
    return 1;
  }

  int sig = 0;
  auto takeSignal = [&] {
    signalfd_siginfo si{};
    if (read(sigFd, &si, sizeof si) == sizeof si) sig = static_cast<int>(si.ssi_signo);
  };
  const auto firstBy = std::chrono::steady_clock::now() + kFirstSlowWait;
  for (bool waiting = true; waiting && sig == 0;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(firstBy - std::chrono::steady_clock::now());
    epoll_event evs[2];
    int n = epoll_wait(ep, evs, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    waiting = n > 0;
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.fd == sigFd) takeSignal();
      else waiting = false;  // the first slow cycle is done
    }
  }
  epoll_ctl(ep, EPOLL_CTL_DEL, slow.firstDoneFd(), nullptr);
  int fastFd = -1;
  if (sig == 0) {
    fastTick();
    fastFd = periodicTimer(std::chrono::seconds(cfg.Interval));
    if (fastFd < 0 || !watch(fastFd)) {
      Printf("error: cannot set up timers and signals: %s", std::strerror(errno));
      return 1;
    }
  }

  // The fast cycle runs to completion before the next wait, so a signal is
  // noticed only between fast cycles. A timer that expired several times
  // during a long cycle reads as one held tick.
  while (sig == 0) {
    epoll_event evs[2];
    int n = epoll_wait(ep, evs, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Printf("error: epoll_wait: %s", std::strerror(errno));
      return 1;
    }
    bool sigReady = false, fastReady = false;
    for (int i = 0; i < n; ++i) {
      sigReady |= evs[i].data.fd == sigFd;
      fastReady |= evs[i].data.fd == fastFd;
    }
    uint64_t expirations = 0;
    if (sigReady) takeSignal();
    else if (fastReady && read(fastFd, &expirations, sizeof expirations) > 0) fastTick();
  }

  // A slow cycle that is running is cut short: the programs it waits for
  // are ended, and what it waits for besides has its own limits.
  stopChildren.trigger();
  const bool pushEnded = !pusher || pusher->Stop(kPushStopWait);
  const bool joined = slow.stop(kSlowStopWait) && pushEnded;
  Printf("signal %s: exiting", signalName(sig).c_str());
  if (!joined) {
    // Still inside a call without a cancel (a library's time limit, a
    // push that has not noticed): leave without running destructors under
    // its feet.
    std::fflush(nullptr);
    _exit(0);
  }
  if (fastFd >= 0) close(fastFd);
  close(sigFd);
  close(ep);
  return 0;
}
