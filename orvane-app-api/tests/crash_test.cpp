// Writers killed with SIGKILL at random points: every reader afterwards sees
// a whole old or whole new file, and no lock left behind blocks the next
// writer. (A power cut is the same for what the rename publishes; the syncs
// that make it hold on flash cannot be tested here.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>

#include <orv/fsx.h>

#include "cronfile/cronfile.h"
#include "history/history.h"
#include "ratelimit/limiter.h"
#include "store/store.h"
#include "testutil.h"

namespace orvapi {
namespace {

constexpr int kRounds = 1000;

// Runs `writer` (an endless loop) in a child and kills it after a random
// delay within a window, kRounds times; `check` looks at the files after
// each kill. The window starts at 2 ms; while `written` says that no write
// has completed yet, it doubles every 50 rounds (up to 256 ms), as one
// write may take longer than 2 ms on a loaded or emulated machine.
void killRepeatedly(const std::function<void()>& writer, const std::function<void(int)>& check,
                    const std::function<bool()>& written = {}) {
  std::mt19937 rng(12345);
  int windowUs = 2000;
  for (int round = 0; round < kRounds; ++round) {
    if (written && round > 0 && round % 50 == 0 && windowUs < 256000 && !written()) windowUs *= 2;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      writer();
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, windowUs)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    check(round);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(Crash, StateFileStaysWholeAndUnlocked) {
  testutil::TempDir tmp;
  store::Store st{.Dir = tmp.path("state")};
  ASSERT_TRUE(st.Update([](store::State&) { return std::nullopt; }).ok());
  killRepeatedly(
      [&] {
        for (int i = 0;; ++i) {
          st.Update([&](store::State& s) -> std::optional<std::string> {
            store::Device d;
            d.ID = std::to_string(i);
            d.Name = std::string(static_cast<size_t>(i % 500), 'n');
            s.Devices.push_back(d);
            if (s.Devices.size() > 30) s.Devices.erase(s.Devices.begin());
            return std::nullopt;
          });
        }
      },
      [&](int round) {
        auto l = st.Load();
        ASSERT_TRUE(l.ok()) << "round " << round << ": " << *l.err;
      });
  // The lock of a killed writer went with it.
  EXPECT_TRUE(st.Update([](store::State&) { return std::nullopt; }).ok());
  EXPECT_FALSE(testutil::exists(st.path("state.json.corrupt")));
}

TEST(Crash, LimiterFileStaysWhole) {
  testutil::TempDir tmp;
  auto l = ratelimit::Limiter::New(tmp.path("run/ratelimit.json"), 1000000, 300);
  killRepeatedly(
      [&] {
        for (int i = 0;; ++i) l.Fail("k" + std::to_string(i % 40), 1700000000);
      },
      [&](int round) {
        std::string text;
        if (!orv::fsx::readFile(l.path(), text)) return;  // not written yet
        ASSERT_NE(text, "") << "round " << round;
        ASSERT_EQ(ratelimit::encodeState(ratelimit::decodeState(text)), text) << "round " << round;
      });
  EXPECT_FALSE(l.Check("k1", 1700000000).locked);
}

TEST(Crash, HistoryFileStaysWholeAndUnlocked) {
  testutil::TempDir tmp;
  history::Store h{.Dir = tmp.path("state"), .Clock = [] { return int64_t{1700000000}; }};
  killRepeatedly(
      [&] {
        for (int i = 0;; ++i)
          h.Add(0, "packages.upgrade", "pkg" + std::to_string(i), i % 2 == 0,
                std::string(static_cast<size_t>(i % 600), 'o'), i);
      },
      [&](int round) {
        std::string text;
        if (!orv::fsx::readFile(h.path(history::kFileName), text)) return;  // not written yet
        ASSERT_TRUE(history::decodeFile(text).has_value()) << "round " << round;
      },
      [&] { return testutil::exists(h.path(history::kFileName)); });
  EXPECT_TRUE(testutil::exists(h.path(history::kFileName))) << "no write ever completed";
  // The lock of a killed writer went with it.
  EXPECT_EQ(h.Add(0, "packages.refresh", "", true, "", 1), std::nullopt);
}

TEST(Crash, CrontabStaysWhole) {
  testutil::TempDir tmp;
  const std::string path = tmp.path("crontabs/root");
  auto content = [](int i) {
    std::string c;
    for (int k = 0; k <= i % 40; ++k) c += "*/5 * * * * /usr/bin/job" + std::to_string(i % 26) + "\n";
    return c;
  };
  killRepeatedly(
      [&] {
        for (int i = 0;; ++i) cronfile::Write(path, content(i));
      },
      [&](int round) {
        std::string text;
        if (!orv::fsx::readFile(path, text)) return;
        bool whole = false;
        for (int i = 0; i < 26 * 40 && !whole; ++i) whole = text == content(i);
        ASSERT_TRUE(whole) << "round " << round << ": " << text.size() << " bytes";
      },
      [&] { return testutil::exists(path); });
  EXPECT_TRUE(testutil::exists(path)) << "no write ever completed: the test saw nothing";
}

// The status document's writer: a fixed temporary name beside the target.
TEST(Crash, AtomicReplaceWithFixedTemporaryStaysWhole) {
  testutil::TempDir tmp;
  const std::string target = tmp.path("status.json");
  auto content = [](int i) { return std::string(static_cast<size_t>(1000 + (i % 7) * 9000), 'a' + i % 26); };
  orv::fsx::AtomicOptions opt{.mode = 0644, .tempPath = tmp.path(".status.json.tmp")};
  killRepeatedly(
      [&] {
        for (int i = 0;; ++i) orv::fsx::writeAtomic(target, content(i), opt);
      },
      [&](int round) {
        std::string text;
        if (!orv::fsx::readFile(target, text)) return;
        ASSERT_FALSE(text.empty()) << "round " << round;
        bool whole = false;
        for (int i = 0; i < 26 * 7 && !whole; ++i) whole = text == content(i);
        ASSERT_TRUE(whole) << "round " << round << ": " << text.size() << " bytes";
      });
}

}  // namespace
}  // namespace orvapi
