// The slow cycle on a thread of its own, so that a hung bus, engine or
// probe never holds the fast cycle: the fast cycle keeps its interval and
// joins whatever the last completed slow cycle published (the collector's
// slow cache, under its lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvd::loop {

class SlowThread {
 public:
  // Runs cycle() at once and then every period. A tick that falls due while
  // a cycle runs is held (one at most) and runs as soon as the cycle ends.
  SlowThread(std::function<void()> cycle, std::chrono::milliseconds period);
  // Asks the thread to stop; joins it when it has ended, else leaves it
  // behind (detached): call stop() first.
  ~SlowThread();
  SlowThread(const SlowThread&) = delete;
  SlowThread& operator=(const SlowThread&) = delete;

  // Readable (never read) once the first cycle has completed: for the main
  // loop's epoll.
  int firstDoneFd() const { return firstDone_; }
  // Lets the running cycle end, runs no further one and waits for the
  // thread at most `limit`. True when it has ended (and was joined).
  bool stop(std::chrono::milliseconds limit);

 private:
  void run();

  std::function<void()> cycle_;
  std::chrono::milliseconds period_;
  int firstDone_ = -1;  // eventfd
  std::mutex mu_;       // guards stopping_ and ended_
  std::condition_variable cv_;
  bool stopping_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace orvd::loop
