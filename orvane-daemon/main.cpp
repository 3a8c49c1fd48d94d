// orvane-daemon: samples the router on two timers and publishes the status
// document as a file and over HTTP.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cctype>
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
#include "logging/logger.h"
#include "metrics/metrics.h"
#include "output/output.h"
#include "paths.h"

namespace {

using orvd::logging::Printf;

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

std::string signalName(int sig) {
  std::string s = strsignal(sig);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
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

  orvd::config::Config cfg = orvd::config::Load();
  std::string addr = orvd::config::ListenAddr(cfg);
  Printf("starting %s-%s interval=%ds http=%s", orvd::paths::version, orvd::paths::release, cfg.Interval,
         addr.c_str());

  std::string err;
  if (!orvd::output::EnsureDir(orvd::paths::statusFile, &err))
    Printf("warning: cannot create snapshot dir: %s", err.c_str());

  std::unique_ptr<orvd::collect::Collector> collector = orvd::collect::New(cfg);
  orvd::output::Writer writer(orvd::paths::statusFile);

  // The server lives as long as the process; its thread keeps it.
  std::shared_ptr<orvd::httpsrv::Server> server = orvd::httpsrv::New(addr);
  if (cfg.Metrics) server->metrics = orvd::metrics::Render;
  {
    // The HTTP threads never take the termination signals: they stay with
    // the main thread (default action now, the signal descriptor later).
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigaddset(&term, SIGINT);
    sigaddset(&term, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    std::thread([server] { server->Run(); }).detach();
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
    server->Set(std::move(doc));
  };

  collector->Slow();
  fastTick();

  int fastFd = periodicTimer(std::chrono::seconds(cfg.Interval));
  int slowFd = periodicTimer(orvd::paths::slowPeriod);

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  int sigFd = signalfd(-1, &term, SFD_CLOEXEC);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : {sigFd, slowFd, fastFd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  }
  if (fastFd < 0 || slowFd < 0 || sigFd < 0 || ep < 0) {
    Printf("error: cannot set up timers and signals: %s", std::strerror(errno));
    return 1;
  }

  // One event per turn; a cycle runs to completion before the next wait,
  // so a signal is noticed only between cycles. A timer that expired
  // several times during a long cycle reads as one held tick. When both
  // timers are due, the cycle that ran last waits, so that cycles longer
  // than a period cannot starve the other one.
  int sig = 0;
  bool slowRanLast = false;
  while (sig == 0) {
    epoll_event evs[3];
    int n = epoll_wait(ep, evs, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      Printf("error: epoll_wait: %s", std::strerror(errno));
      return 1;
    }
    bool sigReady = false, slowReady = false, fastReady = false;
    for (int i = 0; i < n; ++i) {
      sigReady |= evs[i].data.fd == sigFd;
      slowReady |= evs[i].data.fd == slowFd;
      fastReady |= evs[i].data.fd == fastFd;
    }
    uint64_t expirations = 0;
    if (sigReady) {
      signalfd_siginfo si{};
      if (read(sigFd, &si, sizeof si) == sizeof si) sig = static_cast<int>(si.ssi_signo);
    } else if (slowReady && !(fastReady && slowRanLast)) {
      if (read(slowFd, &expirations, sizeof expirations) > 0) collector->Slow();
      slowRanLast = true;
    } else if (fastReady) {
      if (read(fastFd, &expirations, sizeof expirations) > 0) fastTick();
      slowRanLast = false;
    }
  }

  Printf("signal %s: exiting", signalName(sig).c_str());
  close(fastFd);
  close(slowFd);
  close(sigFd);
  close(ep);
  return 0;
}
