/*
 * Tests the failure limiter through its calls and through the exact text of its state file. Fail
 * counts up to the threshold and then locks the key, Check reports the lock and the wait left, and
 * Reset clears the entry. The current time is an argument to Fail and Check, so lockouts of
 * minutes pass without sleeping. LoginLock is separate and waits on the real clock.
 */
#include <gtest/gtest.h>

#include "ratelimit/limiter.h"
#include "testutil.h"

namespace orvapi::ratelimit {
namespace {

constexpr int64_t kNow = 1700000000;

TEST(Limiter, FifthFailureLocksOut) {
  testutil::TempDir tmp;
  auto l = Limiter::New(tmp.path("run/ratelimit.json"), 5, 300);
  for (int i = 0; i < 4; i++) l.Fail("global", kNow);
  EXPECT_EQ(testutil::readText(l.path()),
            R"({"keys":{"global":{"fails":4,"locked_until":0,"backoff_count":0}}})");
  EXPECT_FALSE(l.Check("global", kNow).locked);
  // The locking failure sets the count back to 0 and stores the end of the lock, 1700000000 + 300,
  // together with the first backoff step.
  l.Fail("global", kNow);
  EXPECT_EQ(testutil::readText(l.path()),
            R"({"keys":{"global":{"fails":0,"locked_until":1700000300,"backoff_count":1}}})");
  EXPECT_EQ(testutil::modeOf(l.path()), 0600u);
  EXPECT_EQ(testutil::modeOf(l.path() + ".lock"), 0600u);
  EXPECT_EQ(testutil::modeOf(tmp.path("run")), 0700u);

  auto c = l.Check("global", kNow + 299);
  EXPECT_TRUE(c.locked);
  EXPECT_EQ(c.wait, 1);
  EXPECT_EQ(l.Check("global", kNow + 10).wait, 290);
  // The end of the lock is exclusive: at second 300 the key is free. The wait does not drop below
  // 1, although nothing is left.
  c = l.Check("global", kNow + 300);
  EXPECT_FALSE(c.locked);
  EXPECT_EQ(c.wait, 1);
}

// One login holds the turn at a time; a file that cannot be used is told
// apart from one that is taken, so it never throttles.
TEST(Limiter, LoginLockIsExclusive) {
  testutil::TempDir tmp;
  auto l = Limiter::New(tmp.path("run/r.json"), 5, 300);
  // Called anew for each attempt, so every one gets its own 60 ms; a deadline shared by all would
  // have run out by the third.
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(60); };
  // Starts as true so that the check below proves that a successful lock clears it.
  bool unusable = true;
  auto first = l.LoginLock(soon(), &unusable);
  ASSERT_TRUE(first);
  EXPECT_FALSE(unusable);
  EXPECT_FALSE(l.LoginLock(soon(), &unusable));
  EXPECT_FALSE(unusable);
  // Dropping the handle releases the lock, which the next attempt depends on.
  first.reset();
  EXPECT_TRUE(l.LoginLock(soon(), &unusable));

  testutil::writeText(tmp.path("file"), "x");
  auto bad = Limiter::New(tmp.path("file/r.json"), 5, 300);
  EXPECT_FALSE(bad.LoginLock(soon(), &unusable));
  EXPECT_TRUE(unusable);
}

// With a threshold of 1 every failure locks. The wait is 10 times a factor that doubles from 1 to
// 64, so it stays at 640 from the seventh failure on.
TEST(Limiter, BackoffDoublesUpTo64) {
  testutil::TempDir tmp;
  auto l = Limiter::New(tmp.path("r.json"), 1, 10);
  const int64_t want[] = {10, 20, 40, 80, 160, 320, 640, 640, 640};
  int64_t t = kNow;
  for (int64_t w : want) {
    l.Fail("k", t);
    auto c = l.Check("k", t);
    ASSERT_TRUE(c.locked);
    EXPECT_EQ(c.wait, w);
    // Moves to the exact end of the lock. The backoff step must survive an expired lock for the
    // next wait to double.
    t += w;
  }
  // Reset clears the backoff as well but leaves the entry in the file.
  l.Reset("k");
  EXPECT_EQ(testutil::readText(l.path()),
            R"({"keys":{"k":{"fails":0,"locked_until":0,"backoff_count":0}}})");
}

TEST(Limiter, CheckOfUnknownKeyWritesFileAndDamageIsEmpty) {
  testutil::TempDir tmp;
  auto l = Limiter::New(tmp.path("r.json"), 5, 300);
  EXPECT_FALSE(l.Check("global", kNow).locked);
  // A check writes the file even when it finds no entry, and it does not add the key.
  EXPECT_EQ(testutil::readText(l.path()), R"({"keys":{}})");
  testutil::writeText(l.path(), "garbage{");
  l.Fail("global", kNow);
  EXPECT_EQ(testutil::readText(l.path()),
            R"({"keys":{"global":{"fails":1,"locked_until":0,"backoff_count":0}}})");
  l.Reset("other");  // no entry: nothing created
  EXPECT_EQ(testutil::readText(l.path()),
            R"({"keys":{"global":{"fails":1,"locked_until":0,"backoff_count":0}}})");
}

// With a threshold of 1 the first failure would lock if it could be stored. The storage error is
// visible through withState alone.
TEST(Limiter, UnusableFileNeverThrottles) {
  testutil::TempDir tmp;
  testutil::writeText(tmp.path("file"), "x");
  auto l = Limiter::New(tmp.path("file/sub/r.json"), 1, 300);  // parent is a file
  l.Fail("global", kNow);
  EXPECT_FALSE(l.Check("global", kNow).locked);
  EXPECT_TRUE(l.withState([](state&) {}).has_value());
}

// One bad value replaces both: a valid threshold of 3 turns into 5 because the lockout is 0.
TEST(Limiter, BadParametersGiveDefaults) {
  auto a = Limiter::New("x", 0, 50);
  EXPECT_EQ(a.threshold(), 5);
  EXPECT_EQ(a.lockout(), 300);
  auto b = Limiter::New("x", 3, 0);
  EXPECT_EQ(b.threshold(), 5);
  auto c = Limiter::New("x", 3, 7);
  EXPECT_EQ(c.threshold(), 3);
  EXPECT_EQ(c.lockout(), 7);
}

}  // namespace
}  // namespace orvapi::ratelimit
