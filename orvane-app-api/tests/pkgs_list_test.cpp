/*
 * Follows Manager::List from its arguments to the reply JSON, with canned apk output in place of
 * the package manager. Answers are keyed by the exact argument text, so a command built
 * differently finds no answer and fails like a broken query. Package scopes parse that output,
 * mark each item from a second query, sort and cut out a page. The history scope reads stored
 * records instead and never runs apk. Bad arguments are refused before any command runs.
 */
#include <gtest/gtest.h>

#include "envelope/envelope.h"
#include "pkgs_fake.h"
#include "testutil.h"

namespace orvapi::pkgs {
namespace {

using testing::FakeApk;
using testing::failed;
using testing::kQuery;
using testing::ok;

// apk prints a banner line before the JSON.
const std::string kInstalled =
    "sim-apk: 3 packages\n"
    R"([{"name":"zlib","version":"1.3-r1","arch":"aarch64_generic","installed-size":120},)"
    R"({"name":"nano","version":"7.2-r1","description":"small <editor>","license":"GPL-3.0",)"
    R"("origin":"nano","installed-size":4096,"file-size":2048},)"
    R"({"name":"","version":"0"},{"name":"curl","version":"8.5-r1"}])";
// Newer than the installed curl 8.5-r1, which makes curl the one upgradable package among the
// installed ones.
const std::string kUpgradable = R"([{"name":"curl","version":"8.6-r1"}])";
// Covers three cases: nano at its installed version, curl at a newer one and vim not installed.
const std::string kAvailable =
    R"([{"name":"nano","version":"7.2-r1"},{"name":"curl","version":"8.6-r1"},{"name":"vim","version":"9.1-r0"}])";

class PkgsList : public ::testing::Test {
 protected:
  Manager manager() {
    Manager m;
    m.Run = apk.runner();
    // No clock is needed, because the history test hands its timestamps to Add itself.
    m.History = history::Store{.Dir = tmp.path("state"), .Clock = {}};
    return m;
  }
  // Renders the whole page, paging fields included, so that key order and escaping can be compared
  // as text.
  std::string itemsOf(const Page& p) {
    std::string out;
    envelope::Marshal(pageData(p), out);
    return out;
  }
  testutil::TempDir tmp;
  FakeApk apk;
};

TEST_F(PkgsList, InstalledMarksEveryItemAndUpgradeTargets) {
  apk.answers[kQuery + "--installed --from system *"] = ok(kInstalled);
  apk.answers[kQuery + "--upgradable *"] = ok(kUpgradable);
  // Page 0 and page size 0 ask for the defaults, which the reply shows as page 1 and 24 per page.
  auto r = manager().List(std::nullopt, "installed", "", 0, 0);
  ASSERT_TRUE(r.ok()) << r.err->Message;
  // One query for the installed set and one for the upgrades that supply target_version.
  ASSERT_EQ(apk.runs.size(), 2u);
  EXPECT_EQ(apk.runs[0], (std::vector<std::string>{
                             "apk", "query", "--fields", kFields, "--format", "json",
                             "--installed", "--from", "system", "*"}));
  // Sorted by name, the empty name dropped, record key order, empty
  // fields left out.
  std::string want =
      R"({"items":[{"name":"curl","version":"8.5-r1","target_version":"8.6-r1","installed":true,"upgradable":true},)"
      R"({"name":"nano","version":"7.2-r1","description":"small \u003ceditor\u003e","license":"GPL-3.0",)"
      R"("origin":"nano","installed_size":4096,"file_size":2048,"installed":true,"upgradable":false},)"
      R"({"name":"zlib","version":"1.3-r1","arch":"aarch64_generic","installed_size":120,"installed":true,"upgradable":false}],)"
      R"("page":1,"pages":1,"per_page":24,"scope":"installed","total":3})";
  EXPECT_EQ(itemsOf(r.value), want);
}

TEST_F(PkgsList, AvailableAndUpgradableUseTheInstalledVersions) {
  apk.answers[kQuery + "--installed --from system *"] = ok(kInstalled);
  apk.answers[kQuery + "--available *vim*"] = ok(kAvailable);
  apk.answers[kQuery + "--upgradable *"] = ok(kUpgradable + R"([{"name":"gone","version":"2"}])");
  // The query is lowercased and wrapped in stars, giving *vim*. The fake returns three packages
  // for it, and all three are kept, so apk's own matching is relied on.
  auto av = manager().List(std::nullopt, "available", "VIM", 1, 10);
  ASSERT_TRUE(av.ok());
  ASSERT_EQ(av.value.Items.size(), 3u);
  const auto& curl = av.value.Items[0];
  // curl is marked upgradable although the upgradable answer set above does not decode: its
  // installed 8.5-r1 differs from the available 8.6-r1, while nano's two versions are equal.
  EXPECT_TRUE(curl.Installed && curl.Upgradable);
  EXPECT_EQ(curl.InstalledVersion, "8.5-r1");
  const auto& nano = av.value.Items[1];
  EXPECT_TRUE(nano.Installed && !nano.Upgradable);
  const auto& vim = av.value.Items[2];
  EXPECT_TRUE(!vim.Installed && !vim.Upgradable && vim.InstalledVersion.empty());

  // Trailing data after the array does not decode: the listing fails.
  auto bad = manager().List(std::nullopt, "upgradable", "", 1, 10);
  ASSERT_FALSE(bad.ok());
  apk.answers[kQuery + "--upgradable *"] =
      ok(R"([{"name":"curl","version":"8.6-r1"},{"name":"gone","version":"2"}])");
  auto up = manager().List(std::nullopt, "upgradable", "", 1, 10);
  ASSERT_TRUE(up.ok());
  ASSERT_EQ(up.value.Items.size(), 2u);
  EXPECT_TRUE(up.value.Items[0].Installed && up.value.Items[0].Upgradable);
  EXPECT_EQ(up.value.Items[0].InstalledVersion, "8.5-r1");
  // A package missing from the installed set stays in the listing with an empty installed version.
  EXPECT_EQ(up.value.Items[1].InstalledVersion, "");
}

// The installed query has no answer here and so fails. That costs the marks, not the listing; a
// failure of the main query does fail it.
TEST_F(PkgsList, AFailedMapQueryLeavesTheMapEmpty) {
  apk.answers[kQuery + "--available *"] = ok(kAvailable);
  auto r = manager().List(std::nullopt, "available", "", 1, 10);
  ASSERT_TRUE(r.ok());
  for (const auto& it : r.value.Items) EXPECT_FALSE(it.Installed) << it.Name;
}

// Scopes match exactly, with no default for an empty one. Wildcards are refused in a query because
// List adds its own stars around it.
TEST_F(PkgsList, BadArgumentsRunNothing) {
  struct Case {
    const char* scope;
    std::string query;
    const char* message;
  } cases[] = {
      {"everything", "", "unknown scope"},
      {"", "", "unknown scope"},
      {"Installed", "", "unknown scope"},
      {"installed", "a b", "invalid query"},
      {"installed", "*", "invalid query"},
      {"installed", "vi?", "invalid query"},
      {"available", "x;reboot", "invalid query"},
      {"available", "$(id)", "invalid query"},
      {"available", std::string(65, 'a'), "invalid query"},
  };
  for (const auto& c : cases) {
    auto r = manager().List(std::nullopt, c.scope, c.query, 1, 1);
    ASSERT_FALSE(r.ok()) << c.scope << " " << c.query;
    EXPECT_EQ(r.err->Code, "bad_request");
    EXPECT_EQ(r.err->Message, c.message);
    // The detail echoes the argument at fault: the scope for an unknown scope, the query
    // otherwise.
    EXPECT_EQ(r.err->Detail, std::string(c.message) == "unknown scope" ? c.scope : c.query);
  }
  EXPECT_TRUE(apk.runs.empty());
  // The limit is 64 characters; the table's 65 is the first length refused.
  EXPECT_TRUE(validQuery(std::string(64, 'a')));
  EXPECT_TRUE(validQuery("lib.ssl+3@x_-"));
}

// For a failed run the detail is the error text, a colon and the output summary. With no output
// the summary is that same error text, so it appears twice. The rows built with ok() exit normally
// but print something unusable: no JSON, which is quoted up to 200 bytes, JSON that breaks off, or
// an entry with a field of the wrong type.
TEST_F(PkgsList, ListingFailuresAreDataUnavailable) {
  struct Case {
    exec::RunOut answer;
    std::string detail;
  };
  std::string longText(300, 'x');
  Case cases[] = {
      {failed("fetch http://repo.invalid/x\nERROR: unable to lock database\n  Permission denied\n"),
       "exit status 1: ERROR: unable to lock database | Permission denied"},
      {failed("", "executable not found: apk"),
       "executable not found: apk: executable not found: apk"},
      {ok("nothing to see\n"), "apk query: no JSON output: nothing to see\n"},
      {ok(longText), "apk query: no JSON output: " + std::string(200, 'x') + "\xE2\x80\xA6"},
      {ok("[{\"name\":"), "apk query: bad JSON: invalid JSON text"},
      {ok(R"([{"name":"a","installed-size":"big"}])"),
       "apk query: bad JSON: entry 0 is not a package record"},
  };
  for (const auto& c : cases) {
    // Overwrites the answer under the same key, so each row sees its own output.
    apk.answers[kQuery + "--installed --from system *"] = c.answer;
    auto r = manager().List(std::nullopt, "installed", "", 1, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err->Code, "data_unavailable");
    EXPECT_EQ(r.err->Message, "package query failed");
    EXPECT_EQ(r.err->Detail, c.detail);
  }
}

// A page size of zero or less becomes 24 and a larger one is capped at 100. The page is held
// between 1 and the last. The window includes from and excludes to. For 50 items at 24 each there
// are 3 pages, so page 9 becomes 3 and covers 48 up to 50. For 500 items a size of 500 becomes
// 100, and page 2 covers 100 up to 200.
TEST(PkgsPaginate, Table) {
  struct Case {
    size_t total;
    int64_t page, perPage;
    int64_t wantPage, wantPerPage, wantPages;
    size_t from, to;
  } cases[] = {
      {50, 0, 0, 1, 24, 3, 0, 24},
      {50, 3, 24, 3, 24, 3, 48, 50},
      {50, 9, 24, 3, 24, 3, 48, 50},  // beyond the last: the last
      {50, -4, -1, 1, 24, 3, 0, 24},
      {500, 2, 500, 2, 100, 5, 100, 200},
      {0, 3, 10, 1, 10, 0, 0, 0},  // nothing: page 1 of 0
      {10, 1, 10, 1, 10, 1, 0, 10},
      {11, 2, 10, 2, 10, 2, 10, 11},
  };
  for (const auto& c : cases) {
    Window w = paginate(c.total, c.page, c.perPage);
    EXPECT_EQ(w.page, c.wantPage) << c.total << "/" << c.page << "/" << c.perPage;
    EXPECT_EQ(w.perPage, c.wantPerPage);
    EXPECT_EQ(w.pages, c.wantPages);
    EXPECT_EQ(w.from, c.from);
    EXPECT_EQ(w.to, c.to);
  }
}

TEST_F(PkgsList, HistoryScope) {
  Manager m = manager();
  // The query holds a blank, which the package scopes refuse, and the page numbers are odd too.
  // This scope ignores all three, and per_page follows the number of records, here 0.
  auto empty = m.List(std::nullopt, "history", "ignored query", 7, 7);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(itemsOf(empty.value),
            R"({"items":[],"page":1,"pages":0,"per_page":0,"scope":"history","total":0})");
  // Three more records than the listing returns. The newest come first, so TS runs from 33 down to
  // 4 and records 1 to 3 are missing. Odd numbers are stored as ok, so 33 is.
  for (int i = 1; i <= 33; i++)
    ASSERT_EQ(m.History.Add(i, "packages.remove", i == 33 ? "nano" : "", i % 2, "", i),
              std::nullopt);
  auto r = m.List(std::nullopt, "history", "", 5, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.Total, 30);
  EXPECT_EQ(r.value.PerPage, 30);
  EXPECT_EQ(r.value.Pages, 1);
  EXPECT_EQ(r.value.Ops.front().TS, 33);
  EXPECT_EQ(r.value.Ops.back().TS, 4);
  std::string out = itemsOf(r.value);
  // Just the first record is compared; 90 characters end right after its comma.
  EXPECT_EQ(out.substr(0, 90),
            R"({"items":[{"ts":33,"action":"packages.remove","target":"nano","ok":true,"duration_ms":33},)");
  EXPECT_TRUE(apk.runs.empty());
}

}  // namespace
}  // namespace orvapi::pkgs
