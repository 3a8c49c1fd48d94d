/*
 * Runs Manager::Action against a fake apk and checks what one action leaves behind: the command,
 * its deadline, the reply, the history record and the audit line. A request that fails validation
 * leaves none of these except its error. Each call to manager() builds a new Manager, but they
 * share the fake and the state directory, so a record written through one is read back through the
 * next. The summary table tests the text that failed actions use as their error detail.
 */
#include <gtest/gtest.h>

#include "audit/audit.h"
#include "pkgs_fake.h"
#include "testutil.h"

namespace orvapi::pkgs {
namespace {

using testing::FakeApk;
using testing::failed;
using testing::ok;

// Three bytes in UTF-8, added after the cut, so a shortened text is three bytes longer than its
// limit.
const std::string kEllipsis = "\xE2\x80\xA6";

// Collects audit lines in a member through a sink that captures this, so TearDown has to remove
// the sink before the fixture is destroyed.
class PkgsAction : public ::testing::Test {
 protected:
  void SetUp() override {
    audit::setSink([this](const std::string& l) { lines.push_back(l); });
  }
  void TearDown() override { audit::setSink(nullptr); }
  Manager manager() {
    Manager m;
    m.Run = apk.runner();
    // The fixed clock pins the record's TS to 1000. Durations are not pinned, so the tests read
    // DurationMS back from the record to build the expected audit line.
    m.History = history::Store{.Dir = tmp.path("state"), .Clock = [] { return int64_t{1000}; }};
    return m;
  }
  testutil::TempDir tmp;
  FakeApk apk;
  std::vector<std::string> lines;
};

TEST_F(PkgsAction, CommandsTargetsAndLimits) {
  struct Case {
    const char* action;
    const char* name;
    std::vector<std::string> argv;
    const char* target;
    int limit;
  } cases[] = {
      {"packages.refresh", "ignored", {"apk", "update"}, "", 45},
      {"packages.upgrade", "", {"apk", "upgrade"}, "", 50},
      {"packages.upgrade", "libc++1.0_x-y", {"apk", "upgrade", "libc++1.0_x-y"}, "libc++1.0_x-y", 50},
      {"packages.remove", "nano", {"apk", "del", "nano"}, "nano", 50},
  };
  for (const auto& c : cases) {
    // A fresh fake for each row keeps index 0 of runs and deadlines on the current row.
    apk = FakeApk{};
    // Answers are keyed by the arguments alone, so the program name is left off.
    std::vector<std::string> args(c.argv.begin() + 1, c.argv.end());
    apk.answers[FakeApk::join(args)] = ok("OK: 12 MiB in 40 packages\n");
    // Taken before the call, so the deadline seen by the fake can't be less than the action's
    // limit after it. The 52 second call deadline lies beyond both limits, 45 and 50, and so must
    // not be the one that is passed on.
    auto before = Clock::now();
    auto r = manager().Action(before + std::chrono::seconds(52), c.action, c.name);
    ASSERT_TRUE(r.ok()) << c.action;
    ASSERT_EQ(apk.runs.size(), 1u);
    EXPECT_EQ(apk.runs[0], c.argv);
    // The action's own limit, within the call's deadline.
    ASSERT_TRUE(apk.deadlines[0]);
    auto limit = *apk.deadlines[0] - before;
    EXPECT_GE(limit, std::chrono::seconds(c.limit));
    // One second of slack for the time spent before the run: a refresh has to land from 45 up to,
    // but not including, 46 seconds.
    EXPECT_LT(limit, std::chrono::seconds(c.limit + 1));
    EXPECT_EQ(r.value["action"], c.action);
    EXPECT_EQ(r.value["result"]["stdout"], "OK: 12 MiB in 40 packages\n");
    EXPECT_TRUE(r.value["result"]["duration_ms"].is_number_integer());
    // Read through a new Manager, so the record must have reached the state directory. The newest
    // record comes first, which keeps index 0 right as rows add up.
    auto rec = manager().History.List(1).at(0);
    EXPECT_EQ(rec.Action, c.action);
    EXPECT_EQ(rec.Target, c.target);
    EXPECT_TRUE(rec.OK);
    EXPECT_EQ(rec.TS, 1000);
    EXPECT_EQ(lines.back(), std::string("packages action=") + c.action + " target=" + c.target +
                                " ok dur_ms=" + std::to_string(rec.DurationMS));
  }
}

// An empty name is a bad_request, while a name with a forbidden form is a forbidden_action that
// echoes the name. A leading dash matters because apk would read the name as an option. An unknown
// action is reported as such even with an empty name, as the "packages." row shows.
TEST_F(PkgsAction, BadRequestsRunNothingAndRecordNothing) {
  struct Case {
    const char* action;
    std::string name;
    const char* code;
    const char* message;
    std::string detail;
  } cases[] = {
      {"packages.remove", "", "bad_request", "package name required", ""},
      {"packages.remove", "-x", "forbidden_action", "invalid package name", "-x"},
      {"packages.remove", "a b", "forbidden_action", "invalid package name", "a b"},
      {"packages.remove", "..", "forbidden_action", "invalid package name", ".."},
      {"packages.upgrade", "../etc/x", "forbidden_action", "invalid package name", "../etc/x"},
      {"packages.upgrade", "nano;reboot", "forbidden_action", "invalid package name", "nano;reboot"},
      {"packages.upgrade", "lib*", "forbidden_action", "invalid package name", "lib*"},
      {"packages.upgrade", std::string(129, 'a'), "forbidden_action", "invalid package name",
       std::string(129, 'a')},
      {"packages.install", "nano", "forbidden_action", "unknown action", "packages.install"},
      {"packages.", "", "forbidden_action", "unknown action", "packages."},
      {"packages.Refresh", "", "forbidden_action", "unknown action", "packages.Refresh"},
  };
  for (const auto& c : cases) {
    auto r = manager().Action(std::nullopt, c.action, c.name);
    ASSERT_FALSE(r.ok()) << c.action << " " << c.name;
    EXPECT_EQ(r.err->Code, c.code);
    EXPECT_EQ(r.err->Message, c.message);
    EXPECT_EQ(r.err->Detail, c.detail);
  }
  // The longest accepted name is 128 characters; the table's 129 is the first length refused.
  EXPECT_TRUE(validName(std::string(128, 'a')));
  EXPECT_TRUE(apk.runs.empty());
  EXPECT_TRUE(manager().History.Load().empty());
  EXPECT_TRUE(lines.empty());
}

TEST(PkgsSummary, Table) {
  struct Case {
    std::string output, err, want;
  } cases[] = {
      {"fetch a\nERROR: unable to select packages:\n  nano-9 (no such package):\n    required by: world[nano]\nOK\n",
       "exit status 1",
       "ERROR: unable to select packages: | nano-9 (no such package): | required by: world[nano]"},
      {"ERROR: a\n b\n c\n d\n e\nERROR: f\n", "x", "ERROR: a | b | c | d"},
      {"ERROR: a\nERROR: b\n x\nWARNING: UNTRUSTED signature\nERROR: c\nERROR: d\n", "x",
       "ERROR: a | ERROR: b | x | WARNING: UNTRUSTED signature"},
      {"line 1\n\nline 2\n  line 3  \n\nline 4\n\n", "x", "line 2 | line 3 | line 4"},
      {"only\n", "x", "only"},
      {" \n\t\n", "exit status 2", "exit status 2"},
      {"", "timed out", "timed out"},
      {"ERROR: " + std::string(500, 'z'), "x", "ERROR: " + std::string(393, 'z') + kEllipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(failureSummary(c.output, c.err), c.want) << c.output;
}

TEST_F(PkgsAction, FailureAndTimeoutDetails) {
  const std::string out = "fetch x\nERROR: lock held\n by pid 4\n  since 3s\n";
  // The fake looks answers up by arguments, so this makes the refresh command fail while the
  // others keep their default.
  apk.answers["update"] = failed(out);
  auto r = manager().Action(std::nullopt, "packages.refresh", "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err->Code, "action_failed");
  EXPECT_EQ(r.err->Message, "package action failed");
  EXPECT_EQ(r.err->Detail, "ERROR: lock held | by pid 4 | since 3s");
  auto rec = manager().History.List(1).at(0);
  EXPECT_FALSE(rec.OK);
  // History keeps the raw output with its line breaks; the reply and the audit line carry the
  // one-line summary.
  EXPECT_EQ(rec.Output, out);
  EXPECT_EQ(lines.back(), "packages action=packages.refresh target= fail dur_ms=" +
                              std::to_string(rec.DurationMS) +
                              " detail=\"ERROR: lock held | by pid 4 | since 3s\"");

  struct Case {
    const char* action;
    const char* name;
    const char* args;
    const char* detail;
  } timeouts[] = {
      {"packages.refresh", "", "update", "timeout after 45s: fetch http://repo.invalid/"},
      {"packages.upgrade", "", "upgrade", "timeout after 50s: fetch http://repo.invalid/"},
      {"packages.remove", "nano", "del nano", "timeout after 50s: fetch http://repo.invalid/"},
  };
  for (const auto& c : timeouts) {
    // The third argument marks the run as timed out. With no call deadline, the action's own limit
    // must be the cause, so the detail names that limit and then the output summary.
    apk.answers[c.args] = failed("fetch http://repo.invalid/\n", "timed out", true);
    auto t = manager().Action(std::nullopt, c.action, c.name);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.err->Detail, c.detail);
    EXPECT_FALSE(manager().History.List(1).at(0).OK);
  }
  // Killed by the call's deadline rather than its own limit: no timeout form.
  apk.answers["update"] = failed("", "timed out", true);
  auto early = manager().Action(Clock::now() + std::chrono::seconds(1), "packages.refresh", "");
  // The output is empty, so the summary falls back to the run's error text.
  EXPECT_EQ(early.err->Detail, "timed out");
}

// The reply keeps the start of the output and history keeps its end. Of the 6000 bytes the reply
// holds 4096, which is 3000 a and 1096 b, plus the ellipsis. History holds the last 512, all b,
// with no mark of the cut.
TEST_F(PkgsAction, LongOutputCutInReplyTailInHistory) {
  std::string out = std::string(3000, 'a') + std::string(3000, 'b');
  apk.answers["upgrade"] = ok(out);
  auto r = manager().Action(std::nullopt, "packages.upgrade", "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value["result"]["stdout"], out.substr(0, 4096) + kEllipsis);
  EXPECT_EQ(manager().History.List(1).at(0).Output, std::string(512, 'b'));

  // A failed long output: the audit detail is cut to 200 bytes.
  apk.answers["upgrade"] = failed("ERROR: " + std::string(300, 'q'));
  manager().Action(std::nullopt, "packages.upgrade", "");
  // The summary is 307 bytes, below its own limit of 400, so the audit limit alone does the
  // cutting: 7 bytes of "ERROR: " and 193 q make 200.
  EXPECT_NE(lines.back().find("detail=\"ERROR: " + std::string(193, 'q') + kEllipsis + "\""),
            std::string::npos)
      << lines.back();
}

TEST_F(PkgsAction, HistoryWriteFailureIsLoggedNotAnswered) {
  testutil::writeText(tmp.path("file"), "x");
  Manager m = manager();
  // The parent of this directory is a plain file, so mkdir fails whatever rights the test runs
  // with.
  m.History.Dir = tmp.path("file/state");
  apk.answers["update"] = ok("OK\n");
  auto r = m.Action(std::nullopt, "packages.refresh", "");
  ASSERT_TRUE(r.ok());
  // History is written before the action is logged, so its failure comes first and the action
  // still logs ok.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("packages history write failed action=packages.refresh err=mkdir "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("packages action=packages.refresh target= ok dur_ms="));
}

}  // namespace
}  // namespace orvapi::pkgs
