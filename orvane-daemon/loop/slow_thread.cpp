#include "loop/slow_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace orvd::loop {

SlowThread::SlowThread(std::function<void()> cycle, std::chrono::milliseconds period)
    : cycle_(std::move(cycle)),
      period_(period),
      firstDone_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { run(); }) {}

SlowThread::~SlowThread() {
  bool ended;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    ended = ended_;
  }
  cv_.notify_all();
  if (!thread_.joinable()) {
    ::close(firstDone_);
  } else if (ended) {
    thread_.join();
    ::close(firstDone_);
  } else {
    // Only at process exit after stop() gave up on a hung cycle: the
    // thread stays behind with its descriptor.
    thread_.detach();
  }
}

void SlowThread::run() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + period_;
  bool first = true;
  for (;;) {
    cycle_();
    if (first) {
      uint64_t one = 1;
      (void)!::write(firstDone_, &one, sizeof one);
      first = false;
    }
    std::unique_lock lock(mu_);
    // A tick missed during a long cycle runs at once; later missed ones are
    // dropped.
    cv_.wait_until(lock, next, [this] { return stopping_; });
    if (stopping_) break;
    auto now = Clock::now();
    while (next <= now) next += period_;
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

bool SlowThread::stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  bool ended = cv_.wait_for(lock, limit, [this] { return ended_; });
  lock.unlock();
  if (ended && thread_.joinable()) thread_.join();
  return ended;
}

}  // namespace orvd::loop
