/*
 * Checks the action history kept as a JSON file: its layout and modes, the 30-record limit,
 * trimming of long output, recovery from bad content and locking between processes. Tests call Add
 * on a Store in a temporary directory and read back through Load, which is oldest first, or List,
 * which is newest first. Add reports failure through its optional return value, so nullopt means
 * the record was written.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "history/history.h"
#include "testutil.h"

namespace orvapi::history {
namespace {

// The clock is fixed, so a record added with time 0 gets 1700000000; a nonzero time is stored as
// given.
Store storeIn(const testutil::TempDir& tmp) {
  return Store{.Dir = tmp.path("etc/orvane-app-api"), .Clock = [] { return int64_t{1700000000}; }};
}

TEST(History, FirstAddCreatesDirLockAndFile) {
  testutil::TempDir tmp;
  Store s = storeIn(tmp);
  ASSERT_EQ(s.Add(0, "packages.refresh", "", true, "", 12), std::nullopt);
  ASSERT_EQ(s.Add(5, "packages.remove", "nano", false, "ERROR: <x> & y", 7), std::nullopt);
  EXPECT_EQ(testutil::modeOf(s.Dir), 0700u);
  EXPECT_EQ(testutil::modeOf(s.path(".lock.history")), 0600u);
  EXPECT_EQ(testutil::modeOf(s.path("history.json")), 0600u);
  EXPECT_FALSE(testutil::exists(s.path("history.json.tmp")));
  // One space per level, record order, empty target and output left out,
  // no final newline.
  EXPECT_EQ(testutil::readText(s.path("history.json")),
            "{\n \"items\": [\n  {\n   \"ts\": 1700000000,\n   \"action\": \"packages.refresh\",\n"
            "   \"ok\": true,\n   \"duration_ms\": 12\n  },\n  {\n   \"ts\": 5,\n"
            "   \"action\": \"packages.remove\",\n   \"target\": \"nano\",\n   \"ok\": false,\n"
            "   \"output\": \"ERROR: \\u003cx\\u003e \\u0026 y\",\n   \"duration_ms\": 7\n  }\n ]\n}");
  auto all = s.Load();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].Target, "nano");
  EXPECT_EQ(all[1].Output, "ERROR: <x> & y");
}

TEST(History, KeepsTheLastThirtyAndListsNewestFirst) {
  testutil::TempDir tmp;
  Store s = storeIn(tmp);
  // The 31st Add pushes out record 1, which leaves 2 to 31.
  for (int i = 1; i <= 31; i++)
    ASSERT_EQ(s.Add(i, "packages.upgrade", "p" + std::to_string(i), true, "", i), std::nullopt);
  auto all = s.Load();
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(all.front().TS, 2);
  EXPECT_EQ(all.back().TS, 31);
  auto five = s.List(5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].TS, 31);
  EXPECT_EQ(five[4].TS, 27);
  // Zero, negative and too large counts all mean the whole list.
  for (int64_t n : {0, -1, 31}) EXPECT_EQ(s.List(n).size(), 30u) << n;
  Store none{.Dir = tmp.path("none"), .Clock = {}};
  EXPECT_TRUE(none.List(5).empty());
}

TEST(History, OutputTailOnCharacterBoundary) {
  testutil::TempDir tmp;
  Store s = storeIn(tmp);
  // 600 bytes go in and the last 512 are kept, which drops exactly the a's.
  std::string out = std::string(88, 'a') + std::string(512, 'b');
  ASSERT_EQ(s.Add(1, "packages.refresh", "", true, out, 1), std::nullopt);
  EXPECT_EQ(s.Load()[0].Output, std::string(512, 'b'));

  // The limit counts bytes. In the second case the last 3 bytes begin with the second half of a
  // two-byte character, so that byte is skipped and only "yz" remains. Input made up of
  // continuation bytes alone has no boundary to move to and keeps its last 4.
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"x\xC3\xA9yz", 3, "yz"},        // é split: dropped whole
      {"x\xE2\x80\xA6z", 3, "z"},      // … split after its lead byte
      {"x\xE2\x80\xA6z", 4, "\xE2\x80\xA6z"},
      {"\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80"},  // not UTF-8: cut by bytes
  };
  for (const auto& c : cases) EXPECT_EQ(tailUTF8(c.in, c.max), c.want) << c.in;
}

TEST(History, UnreadableFileCountsAsEmpty) {
  testutil::TempDir tmp;
  Store s = storeIn(tmp);
  for (const char* bad : {"{not json", "[]", R"({"items":{}})", R"({"items":[{"ts":"x"}]})"}) {
    testutil::writeText(s.path("history.json"), bad);
    EXPECT_TRUE(s.Load().empty()) << bad;
  }
  // The next Add replaces the unusable file with a fresh one instead of failing.
  ASSERT_EQ(s.Add(9, "packages.refresh", "", true, "", 1), std::nullopt);
  auto all = s.Load();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].TS, 9);
}

TEST(History, WriteFailuresAreReturned) {
  testutil::TempDir tmp;
  testutil::writeText(tmp.path("file"), "x");
  // The parent of this path is a regular file, so the directory cannot be created.
  Store under{.Dir = tmp.path("file/sub"), .Clock = {}};
  EXPECT_NE(under.Add(1, "a", "", true, "", 1), std::nullopt);
  // The target is a directory: the rename fails and the temporary goes.
  Store s = storeIn(tmp);
  std::filesystem::create_directories(s.path("history.json"));
  EXPECT_NE(s.Add(1, "packages.refresh", "", true, "", 1), std::nullopt);
  EXPECT_FALSE(testutil::exists(s.path("history.json.tmp")));
}

// Each Add reads, changes and rewrites the whole file, so without the lock two processes could
// overwrite each other's records. 6 times 5 is 30, exactly the number kept, so a missing record
// means a lost write and not trimming.
TEST(History, ConcurrentProcessesAllLand) {
  testutil::TempDir tmp;
  Store s = storeIn(tmp);
  constexpr int kProcs = 6, kEach = 5;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      // Add stands before "&& ok" so that it still runs after an earlier failure. The times differ
      // across processes, such as 1 to 5 and 101 to 105, which lets the set below count records.
      for (int i = 0; i < kEach; i++)
        ok = !s.Add(p * 100 + i + 1, "packages.upgrade", "p", true, "", 1) && ok;
      // _exit leaves the child without running the parent's exit handlers or the rest of the test
      // program.
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::set<int64_t> seen;
  for (const auto& r : s.Load()) seen.insert(r.TS);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcs * kEach));
}

}  // namespace
}  // namespace orvapi::history
