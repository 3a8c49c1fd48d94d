// The slow cycle's thread: first result signalled, periodic runs, and a stop
// that gives up on a hung cycle instead of hanging.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "loop/slow_thread.h"

namespace orvd::loop {
namespace {

using namespace std::chrono_literals;

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

template <typename F>
bool eventually(F cond, std::chrono::seconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

TEST(SlowThread, FirstCycleSignalledThenPeriodic) {
  std::atomic<int> runs{0};
  SlowThread t([&] { runs++; }, 20ms);
  EXPECT_TRUE(readable(t.firstDoneFd(), 30000));
  EXPECT_TRUE(eventually([&] { return runs >= 3; }));
  EXPECT_TRUE(t.stop(30s));
  int after = runs;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(runs.load(), after);  // nothing runs after stop
}

// A stop asked for during a cycle waits for that cycle and runs no other.
TEST(SlowThread, StopDuringACycleEndsAfterIt) {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  SlowThread t(
      [&] {
        if (runs++ == 0)
          while (!release) std::this_thread::sleep_for(1ms);
      },
      1h);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(t.stop(0ms));  // the first cycle is still running
  release = true;
  EXPECT_TRUE(eventually([&] { return t.stop(10ms); }));
  EXPECT_EQ(runs.load(), 1);  // a stop requested during the cycle ends the thread
}

TEST(SlowThread, StopGivesUpOnAHungCycle) {
  std::atomic<bool> release{false};
  auto t = std::make_unique<SlowThread>(
      [&] {
        while (!release) std::this_thread::sleep_for(1ms);
      },
      10s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t->stop(50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  release = true;
  EXPECT_TRUE(eventually([&] { return t->stop(10ms); }));
}

}  // namespace
}  // namespace orvd::loop
