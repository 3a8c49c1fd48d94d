/*
 * Checks that UciShows runs uci again when a config file or its staging file under /tmp/.uci has
 * changed, and otherwise answers from its cache. The files live in a scratch tree, while the
 * output of uci is scripted separately in a FakeRunner. Changing a file therefore never changes
 * the output by itself: a test sets both, and the number of recorded calls tells a cached answer
 * from a fresh run.
 */
#include "collect/uci_show.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "collect/runner.h"
#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;
using testing::FakeRunner;
using testing::TempTree;

// Must equal the joined argument vector exactly, since the fake looks it up as a map key; count()
// uses it as a prefix.
const char* kShow = "uci -q show tarvex";

// Member order matters: env is initialised from t and f, and its runner keeps a pointer to f, so
// both must be declared before it.
struct UciCache : ::testing::Test {
  TempTree t;
  FakeRunner f;
  Env env = testing::fakeEnv(t, f);
  UciShows uci;
  void SetUp() override {
    t.write("/etc/config/tarvex", "config modem-device 'wwan0'\n");
    f.byCommand[kShow] = FakeRunner::ok("tarvex.wwan0=modem-device\n");
  }
  // Fills the cache from the files as they are, then `change`: the next
  // show runs uci (its new output comes back) and the one after does not.
  void expectRerunAfter(const std::function<void()>& change, const std::string& next) {
    uci.show("tarvex", env);
    f.calls.clear();
    ASSERT_TRUE(uci.show("tarvex", env).ok());
    // Proves the cache was warm before the change; without this, a cache that never keeps anything
    // would be caught less clearly below.
    ASSERT_EQ(f.count(kShow), 0);
    change();
    f.byCommand[kShow] = FakeRunner::ok(next);
    EXPECT_EQ(uci.show("tarvex", env).output, next);
    EXPECT_EQ(uci.show("tarvex", env).output, next);
    EXPECT_EQ(f.count(kShow), 1);
  }
};

TEST_F(UciCache, SecondShowOfUnchangedFilesRunsNothing) {
  CmdOut first = uci.show("tarvex", env);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].opt.timeout, paths::uciTimeout);
  CmdOut second = uci.show("tarvex", env);
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(second.output, first.output);
  EXPECT_EQ(f.calls.size(), 1u);

  // Each config has its own entry; an absent file is an identity too.
  f.byCommand["uci -q show bandix"] = FakeRunner::ok("bandix.traffic=traffic\n");
  EXPECT_EQ(uci.show("bandix", env).output, "bandix.traffic=traffic\n");
  EXPECT_EQ(uci.show("bandix", env).output, "bandix.traffic=traffic\n");
  EXPECT_EQ(uci.show("tarvex", env).output, first.output);
  // Five shows in all, two runs: one for each config.
  EXPECT_EQ(f.calls.size(), 2u);
}

TEST_F(UciCache, AnyChangeToEitherFileRunsUciAgain) {
  const std::string file = t.path("/etc/config/tarvex");
  // wwan0 and wwan1 have the same length, so the size cannot give the change away. The time is set
  // a full second ahead because two quick writes could otherwise end up with equal timestamps.
  auto sameSizeNewerMtime = [&] {
    auto was = std::filesystem::last_write_time(file);
    t.write("/etc/config/tarvex", "config modem-device 'wwan1'\n");
    std::filesystem::last_write_time(file, was + 1s);
  };
  // The old time is copied to the new file before the rename, so a check of size and mtime alone
  // would miss this change.
  auto replacedByRename = [&] {  // as `uci commit`: same size and mtime, a new inode
    auto was = std::filesystem::last_write_time(file);
    t.write("/etc/config/.tarvex.new", "config modem-device 'wwan1'\n");
    std::filesystem::last_write_time(t.path("/etc/config/.tarvex.new"), was);
    std::filesystem::rename(t.path("/etc/config/.tarvex.new"), file);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"grown", [&] { t.write("/etc/config/tarvex", "config modem-device 'wwan1'\n\n"); }},
      {"same size, newer mtime", sameSizeNewerMtime},
      {"replaced by rename", replacedByRename},
      {"removed", [&] { t.remove("/etc/config/tarvex"); }},
      {"new staging file", [&] { t.write("/tmp/.uci/tarvex", "tarvex.wwan1=modem-device\n"); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Undoes what an earlier case left behind, such as the removed config, so that each change
    // starts from the same files and an empty cache.
    t.remove("/tmp/.uci");
    t.write("/etc/config/tarvex", "config modem-device 'wwan0'\n");
    f.byCommand[kShow] = FakeRunner::ok("tarvex.wwan0=modem-device\n");
    uci = UciShows{};
    expectRerunAfter(change, "tarvex.wwan1=modem-device\n");
  }
  // A staging file that changes (`uci set` again) and then goes (`uci revert`).
  expectRerunAfter([&] { t.write("/tmp/.uci/tarvex", "tarvex.wwan1.x='1'\ntarvex.wwan1.y='2'\n"); },
                   "tarvex.wwan1=modem-device\ntarvex.wwan1.x='1'\n");
  // The config file is untouched here; the disappearance of the staging file alone has to cause
  // the run.
  expectRerunAfter([&] { t.remove("/tmp/.uci/tarvex"); }, "tarvex.wwan0=modem-device\n");
}

TEST_F(UciCache, FailedRunIsNotKept) {
  const std::vector<std::pair<const char*, orv::proc::Result>> failures = {
      {"exit 1", FakeRunner::exit(1, "partial")},
      {"timed out", FakeRunner::timedOut()},
      {"missing", FakeRunner::missing()},
  };
  for (const auto& [name, failure] : failures) {
    SCOPED_TRACE(name);
    // A good run first: the failure also drops what was kept.
    uci = UciShows{};
    f.byCommand[kShow] = FakeRunner::ok("tarvex.wwan0=modem-device\n");
    ASSERT_TRUE(uci.show("tarvex", env).ok());
    // Appending the case name changes the file size, for example by six bytes for "exit 1". With
    // the file unchanged, the good output would come from the cache and the failure would never be
    // reached.
    t.write("/etc/config/tarvex", std::string("config modem-device 'wwan0'\n") + name);
    f.byCommand[kShow] = failure;
    f.calls.clear();
    CmdOut bad = uci.show("tarvex", env);
    EXPECT_FALSE(bad.ok());
    CmdOut again = uci.show("tarvex", env);
    EXPECT_EQ(again.error, bad.error);
    EXPECT_EQ(again.output, bad.output);
    // Both shows ran uci although the files stayed the same between them, so the failure was not
    // cached.
    EXPECT_EQ(f.count(kShow), 2);

    // Retried next time, files unchanged, and kept once it succeeds.
    f.byCommand[kShow] = FakeRunner::ok("tarvex.wwan1=modem-device\n");
    EXPECT_EQ(uci.show("tarvex", env).output, "tarvex.wwan1=modem-device\n");
    EXPECT_TRUE(uci.show("tarvex", env).ok());
    // The third run succeeded and was kept; the fourth show added none.
    EXPECT_EQ(f.count(kShow), 3);
  }
}

}  // namespace
}  // namespace orvd::collect
