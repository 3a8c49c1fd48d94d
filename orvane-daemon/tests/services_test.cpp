/*
 * Checks how service descriptors become the services section of the snapshot. JSON text is
 * decoded, validated and loaded from the probe directories, and a serviceRunner then turns the
 * resulting probes into running states and extra values. The loading tests use real files in a
 * temporary tree, while the runner tests replace programs with canned results and time with a
 * clock they move by hand. Both loading and running keep caches between calls, and several tests
 * depend on the order of calls for that reason.
 */
#include "collect/services.h"

#include <gtest/gtest.h>

#include <orv/json.h>

#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using testing::FakeRunner;
using testing::TempTree;
using namespace std::chrono_literals;

// Folds three outcomes into one string for the table: "<undecodable>" when the JSON does not fit
// the descriptor, the message when a rule fails, and "" when the descriptor is valid.
std::string validate(const std::string& json) {
  auto d = decodeDescriptor(json);
  if (!d) return "<undecodable>";
  auto err = validateDescriptor(*d);
  return err ? *err : "";
}

TEST(ValidateDescriptor, FirstFailingRuleNamesTheFault) {
  // A valid running probe without the outer braces, so that a case can add its own id or extras
  // and have that be the one fault.
  const std::string run = R"J("running":{"type":"procd","name":"dnsmasq"})J";
  struct Case {
    std::string json, want;
  } cases[] = {
      {"{" + run + R"J(,"id":"dnsmasq"})J", ""},
      {R"J({"id":"a_b-9","running":{"type":"exec","path":"/bin/true","regex":"v([0-9]+)","cache":86400}})J", ""},
      {"{" + run + R"J(,"id":""})J", "bad id"},
      {"{" + run + R"J(,"id":"DNS"})J", "bad id"},
      {"{" + run + R"J(,"id":"x23456789012345678901234567890123"})J", "bad id"},
      {R"J({"id":"a"})J", "missing running probe"},
      {R"J({"id":"a","running":null})J", "missing running probe"},
      {R"J({"id":"a","running":{"type":"exec","path":"true"}})J", "exec probe needs absolute path"},
      {R"J({"id":"a","running":{"type":"exec","path":""}})J", "exec probe needs absolute path"},
      {R"J({"id":"a","running":{"type":"exec","path":"/x","regex":"(","cache":-1}})J", "bad regex"},
      {R"J({"id":"a","running":{"type":"exec","path":"/x","cache":86401}})J", "bad cache"},
      {R"J({"id":"a","running":{"type":"exec","path":"/x","cache":-1}})J", "bad cache"},
      {R"J({"id":"a","running":{"type":"pidof","pattern":"ntp d"}})J", "pidof probe needs bare process name"},
      {R"J({"id":"a","running":{"type":"pidof","pattern":"/usr/sbin/ntpd"}})J", "pidof probe needs bare process name"},
      {R"J({"id":"a","running":{"type":"pidof"}})J", "pidof probe needs bare process name"},
      {R"J({"id":"a","running":{"type":"procd","name":"Dnsmasq"}})J", "procd probe needs valid name"},
      {R"J({"id":"a","running":{"type":"Exec","path":"/x"}})J", R"J(unknown probe type "Exec")J"},
      {R"J({"id":"a","running":{}})J", R"J(unknown probe type "")J"},
      {"{" + run + R"J(,"id":"a","extras":{"Version":{"type":"exec","path":"/x"}}})J",
       R"J(bad extras key "Version")J"},
      {"{" + run + R"J(,"id":"a","extras":{"a\nb":{"type":"exec","path":"/x"}}})J",
       R"J(bad extras key "a\nb")J"},
      {"{" + run + R"J(,"id":"a","extras":{"v":{"type":"pidof","pattern":"a/b"}}})J",
       "pidof probe needs bare process name"},
      // Decoding: wrong member types make the file no descriptor at all.
      {R"J({"id":7})J", "<undecodable>"},
      {R"J({"id":"a","running":{"type":"exec","path":"/x","cache":1.5}})J", "<undecodable>"},
      {R"J({"id":"a","running":{"type":"exec","path":"/x","args":"-v"}})J", "<undecodable>"},
      {R"J({"id":"a","running":"procd"})J", "<undecodable>"},
      {"[]", "<undecodable>"},
      {"{", "<undecodable>"},
  };
  // Where a case breaks two rules, the first one checked wins: the pattern "(" with cache -1
  // reports the regex. A cache of 86400 passes, while 86401 and -1 do not. The long id has 33
  // characters. A cache of 1.5 fails earlier, in decoding, because it is no integer.
  for (const auto& c : cases) EXPECT_EQ(validate(c.json), c.want) << c.json;
}

TEST(QuoteGo, EscapesLikeFormatQ) {
  EXPECT_EQ(quoteGo("exec"), "\"exec\"");
  // Quotes, backslashes and tabs get their short escapes, while a control byte without one becomes
  // \x01.
  EXPECT_EQ(quoteGo("a\"b\\c\t\x01"), R"J("a\"b\\c\t\x01")J");
  // Valid UTF-8 stays as it is, but a lone 0xff byte is not valid UTF-8 and is shown in hex below.
  EXPECT_EQ(quoteGo("h\xc3\xa9"), "\"h\xc3\xa9\"");
  EXPECT_EQ(quoteGo("\xff"), R"J("\xff")J");
}

// The order of dirs is the order of precedence: a later directory overrides an earlier one. The
// fixture only names the directories, and one of the tests relies on their not existing yet.
struct ProbeDirs : ::testing::Test {
  TempTree t;
  std::vector<std::string> dirs{t.path("/usr/share/orvane-daemon/probes.d"),
                                t.path("/etc/orvane-daemon/probes.d")};
  void put(const std::string& dir, const std::string& name, const std::string& json) {
    t.write(dir + "/" + name, json);
  }
};

TEST_F(ProbeDirs, LaterDirectoryAndLaterFileWin) {
  put("/usr/share/orvane-daemon/probes.d", "a.json",
      R"J({"id":"svc","title":"dist a","running":{"type":"procd","name":"svc"}})J");
  put("/usr/share/orvane-daemon/probes.d", "b.json",
      R"J({"id":"svc","title":"dist b","running":{"type":"procd","name":"svc"}})J");
  put("/usr/share/orvane-daemon/probes.d", "other.json",
      R"J({"id":"other","running":{"type":"procd","name":"other"}})J");
  put("/usr/share/orvane-daemon/probes.d", "notes.txt", "ignored");
  put("/usr/share/orvane-daemon/probes.d", ".hidden.json",
      R"J({"id":"hidden","running":{"type":"procd","name":"x"}})J");
  Descriptors d = loadDescriptors(dirs);
  EXPECT_TRUE(d.warnings.empty());
  // Five files, three ids: a.json and b.json share "svc", and notes.txt is skipped for its name.
  // The leading dot of .hidden.json does not exclude it. Overriding an id is normal and gives no
  // warning.
  ASSERT_EQ(d.byId.size(), 3u);
  EXPECT_EQ(d.byId["svc"]->title, "dist b");
  EXPECT_TRUE(d.byId.count("hidden"));

  put("/etc/orvane-daemon/probes.d", "0.json",
      R"J({"id":"svc","title":"local","running":{"type":"procd","name":"svc"}})J");
  // By name 0.json sorts before a.json and b.json, yet it wins. The directory order counts first,
  // and file names decide just within one directory.
  d = loadDescriptors(dirs);
  EXPECT_EQ(d.byId["svc"]->title, "local");
}

TEST_F(ProbeDirs, BadFilesGiveWarningsAndLoseNothingElse) {
  put("/usr/share/orvane-daemon/probes.d", "good.json",
      R"J({"id":"good","running":{"type":"procd","name":"good"}})J");
  put("/usr/share/orvane-daemon/probes.d", "x.json",
      R"J({"id":"x","running":{"type":"exec","path":"/x","cache":86401}})J");
  put("/etc/orvane-daemon/probes.d", "broken.json", "{\"id\":");
  // A directory with a matching name cannot be read as a file, which leads to the third kind of
  // warning below.
  t.mkdir("/etc/orvane-daemon/probes.d/dir.json");
  Descriptors d = loadDescriptors(dirs);
  EXPECT_EQ(d.byId.size(), 1u);
  // Validation failures carry their reason, undecodable files just the name, and unreadable
  // entries a message of their own. The order follows the directories and then the file names.
  EXPECT_EQ(d.warnings, (std::vector<std::string>{
                            "probes: invalid descriptor x.json: bad cache",
                            "probes: invalid descriptor broken.json",
                            "probes: cannot read dir.json",
                        }));
}

TEST_F(ProbeDirs, MissingDirectoriesGiveNothing) {
  Descriptors d = loadDescriptors(dirs);
  EXPECT_TRUE(d.byId.empty());
  EXPECT_TRUE(d.warnings.empty());
}

TEST_F(ProbeDirs, UnchangedFilesAreReusedChangedOnesReread) {
  DescriptorCache cache;
  const std::string f = "/usr/share/orvane-daemon/probes.d/v.json";
  t.write(f, R"J({"id":"v","running":{"type":"exec","path":"/x","regex":"v([0-9]+)"}})J");
  auto first = loadDescriptors(dirs, &cache).byId["v"];
  auto again = loadDescriptors(dirs, &cache).byId["v"];
  // Equal pointers mean that the second load returned the same object and did not parse the file
  // again.
  EXPECT_EQ(first.get(), again.get());  // the compiled pattern is kept
  ASSERT_TRUE(again->running->re);

  // The new text has the same length as the old one, so a comparison of file sizes alone would
  // miss the change.
  t.write(f, R"J({"id":"v","running":{"type":"exec","path":"/x","regex":"w([0-9]+)"}})J");
  auto changed = loadDescriptors(dirs, &cache).byId["v"];
  // first still holds the old descriptor, so its address cannot have been reused and the
  // comparison is reliable.
  EXPECT_NE(first.get(), changed.get());
  EXPECT_EQ(changed->running->regex, "w([0-9]+)");

  t.remove(f);
  EXPECT_TRUE(loadDescriptors(dirs, &cache).byId.empty());
  // The entry of a removed file is dropped from the cache too, so the cache does not grow with
  // files that are gone.
  EXPECT_TRUE(cache.empty());
}

// Wraps the probe in a minimal descriptor and sends it through decoding and validation, so the
// runner tests work with specs built the way loaded ones are. The running slot serves for extras
// as well, since both use the same type.
probeSpec probe(const std::string& json) {
  auto v = orv::json::parse(R"J({"id":"p","running":)J" + json + "}");
  auto d = decodeDescriptor(R"J({"id":"p","running":)J" + json + "}");
  EXPECT_TRUE(v && d);
  EXPECT_FALSE(validateDescriptor(*d)) << json;
  return *d->running;
}

// The runner borrows from the fixture: it points at procd and cache, and its time function reads
// clock through this. Those members are declared before r, so they are destroyed after it. Tests
// move time by changing clock, without sleeping.
struct Runner : ::testing::Test {
  TempTree t;
  FakeRunner f;
  std::set<std::string> procd{"dnsmasq"};
  ExtraCache cache;
  std::chrono::system_clock::time_point clock{std::chrono::seconds(1'800'000'000)};
  serviceRunner r;
  void SetUp() override {
    r.procdRunning = &procd;
    r.cache = &cache;
    r.now = [this] { return clock; };
    r.initDir = "/etc/init.d";
    r.env = testing::fakeEnv(t, f);
  }
};

TEST_F(Runner, RunningStateByProbeType) {
  t.write("/etc/init.d/dnsmasq", "#!/bin/sh\n", 0755);
  t.write("/etc/init.d/odhcpd", "#!/bin/sh\n", 0755);
  f.byCommand["/usr/bin/ok"] = FakeRunner::ok("");
  f.byCommand["/usr/bin/fails"] = FakeRunner::exit(1);
  f.byCommand["/usr/bin/slow"] = FakeRunner::timedOut();
  // For pidof the output decides and not the exit status. Blank output means not running, while a
  // printed process id means running even with status 1.
  f.byCommand["pidof ntpd"] = FakeRunner::exit(1, "  \n");
  f.byCommand["pidof dropbear"] = FakeRunner::exit(1, "1301\n");  // exit status ignored
  struct Case {
    std::string probe;
    bool listed, running;
  } cases[] = {
      {R"J({"type":"exec","path":"/usr/bin/ok"})J", true, true},
      {R"J({"type":"exec","path":"/usr/bin/fails"})J", true, false},
      {R"J({"type":"exec","path":"/usr/bin/slow"})J", true, false},
      {R"J({"type":"exec","path":"/usr/bin/missing"})J", true, false},
      {R"J({"type":"pidof","pattern":"ntpd"})J", true, false},
      {R"J({"type":"pidof","pattern":"dropbear"})J", true, true},
      {R"J({"type":"procd","name":"dnsmasq"})J", true, true},
      {R"J({"type":"procd","name":"odhcpd"})J", true, false},
      {R"J({"type":"procd","name":"samba4"})J", false, false},
  };
  // An exec probe is listed even when its program fails, times out or is missing. A procd service
  // is listed if it is running or has an init script: odhcpd has just the script and shows as
  // stopped, while samba4 has neither and is left out.
  for (const auto& c : cases) {
    runState st = r.runningState(probe(c.probe));
    EXPECT_EQ(st.listed, c.listed) << c.probe;
    EXPECT_EQ(st.running, c.running) << c.probe;
  }
  ASSERT_FALSE(f.calls.empty());
  // The running probe of the first case, /usr/bin/ok, must have been started with a limit of 2 s
  // and with both output streams combined.
  EXPECT_EQ(f.calls[0].opt.timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(f.calls[0].opt.capture, orv::proc::Capture::Combined);
}

TEST_F(Runner, ExtraValueFromPatternOrFirstLine) {
  f.byCommand["/t/version"] = FakeRunner::ok("tool version 2.5.1\nbuilt today\n");
  f.byCommand["/t/blank-first"] = FakeRunner::ok("\nsecond\n");
  f.byCommand["/t/spaces"] = FakeRunner::ok("  enabled \t\nmore");
  f.byCommand["/t/fails"] = FakeRunner::exit(2, "version 9\n");
  // With a capture group the value is the group, without one it is the whole match, so the second
  // pattern cuts 2.5.1 down to 2.5. A group that took no part in the match gives no value. Without
  // a pattern the trimmed first line counts, and a blank one is no value. A failed program gives
  // none even if its output would match.
  struct Case {
    std::string probe;
    std::string val;
    bool ok;
  } cases[] = {
      {R"J({"type":"exec","path":"/t/version","regex":"version ([0-9.]+)"})J", "2.5.1", true},
      {R"J({"type":"exec","path":"/t/version","regex":"[0-9]+\\.[0-9]+"})J", "2.5", true},
      {R"J({"type":"exec","path":"/t/version","regex":"release ([0-9]+)"})J", "", false},
      {R"J({"type":"exec","path":"/t/version","regex":"version (x)?"})J", "", false},
      {R"J({"type":"exec","path":"/t/blank-first"})J", "", false},
      {R"J({"type":"exec","path":"/t/spaces"})J", "enabled", true},
      {R"J({"type":"exec","path":"/t/fails","regex":"version ([0-9]+)"})J", "", false},
  };
  // Results are cached by service and extra name. The running number gives every case its own key,
  // since otherwise later cases would get the result of the first.
  int n = 0;
  for (const auto& c : cases) {
    auto [val, ok] = r.extraValue("svc", "extra" + std::to_string(n++), probe(c.probe));
    EXPECT_EQ(val, c.val) << c.probe;
    EXPECT_EQ(ok, c.ok) << c.probe;
  }
  // Extras come from exec probes; a pidof probe gives no value.
  EXPECT_EQ(r.extraValue("svc", "pid", probe(R"J({"type":"pidof","pattern":"x"})J")),
            std::make_pair(std::string(), false));
}

TEST_F(Runner, CachedResultsAreReusedUntilTheyExpire) {
  int runs = 0;
  bool fail = true;
  // The counter goes up when the fake program is started, so an unchanged count means that the
  // cache answered.
  f.byProgram["/t/v"] = [&](const auto&) {
    runs++;
    return fail ? FakeRunner::exit(1) : FakeRunner::ok("7\n");
  };
  probeSpec p = probe(R"J({"type":"exec","path":"/t/v","cache":60})J");
  // A failure is cached too: no retry before its expiry.
  for (int s = 0; s < 60; s += 10) {
    // The first round adds nothing, so the six checks fall at 0, 10, 20, 30, 40 and 50 s after the
    // first run.
    clock += 10s * (s > 0);
    EXPECT_FALSE(r.extraValue("svc", "v", p).second);
  }
  EXPECT_EQ(runs, 1);
  fail = false;
  // The age is now 50 + 10 = 60 s. An entry expires at exactly its cache time and not after it, so
  // the program runs again.
  clock += 10s;  // 60 s after the first run
  EXPECT_EQ(r.extraValue("svc", "v", p), std::make_pair(std::string("7"), true));
  EXPECT_EQ(runs, 2);
  // Counted from the second run, 59 s is still within the 60 s.
  clock += 59s;
  EXPECT_TRUE(r.extraValue("svc", "v", p).second);
  EXPECT_EQ(runs, 2);
  // The key includes the service: another service's extra runs on its own.
  r.extraValue("other", "v", p);
  EXPECT_EQ(runs, 3);

  // Without a cache member the lifetime is 300 s: the result is reused at 299 s and fetched again
  // one second later.
  probeSpec dflt = probe(R"J({"type":"exec","path":"/t/v"})J");
  r.extraValue("svc", "d", dflt);
  clock += 299s;
  r.extraValue("svc", "d", dflt);
  EXPECT_EQ(runs, 4);
  clock += 1s;
  r.extraValue("svc", "d", dflt);
  EXPECT_EQ(runs, 5);
}

TEST_F(Runner, BuildServicesListsSortedWithTitlesAndExtras) {
  // Needed for nothing but listing: the running state comes from the procd set in the fixture.
  // There is no script for samba4, so "samba" drops out of the result.
  t.write("/etc/init.d/dnsmasq", "", 0755);
  f.byCommand["/t/ver"] = FakeRunner::ok("2.90\n");
  f.byCommand["/t/state"] = FakeRunner::ok("degraded\n");
  f.byCommand["/t/empty"] = FakeRunner::ok("");
  std::map<std::string, std::shared_ptr<const svcDesc>> descs;
  for (const char* json : {
           R"J({"id":"zeta","running":{"type":"exec","path":"/t/missing"}})J",
           R"J({"id":"dnsmasq","title":"DNS","running":{"type":"procd","name":"dnsmasq"},
               "extras":{"version":{"type":"exec","path":"/t/ver"},
                         "title":{"type":"exec","path":"/t/state"},
                         "none":{"type":"exec","path":"/t/empty"}}})J",
           R"J({"id":"samba","title":"Files","running":{"type":"procd","name":"samba4"}})J",
           R"J({"id":"alpha","title":"","running":{"type":"exec","path":"/t/ver"},
               "extras":{"running":{"type":"exec","path":"/t/state"}}})J",
       }) {
    auto d = decodeDescriptor(json);
    ASSERT_TRUE(d && !validateDescriptor(*d)) << json;
    // The id is copied first because the next line moves the descriptor. In a single assignment
    // the right side is evaluated first, and the id would then be read from an object already
    // moved from.
    std::string id = d->id;
    descs[id] = std::make_shared<const svcDesc>(std::move(*d));
  }
  snapshot::Services s = buildServices(descs, r);
  using V = snapshot::ServiceValue;
  // Extras are applied last and may replace the built-in keys: "DNS" gives way to "degraded" as
  // title, and alpha's running state turns from a boolean into a string. The empty title of alpha
  // and the extra "none" with empty output are left out. zeta stays listed as not running,
  // although its program is missing.
  snapshot::Services want{
      {"alpha", {{"running", V(std::string("degraded"))}}},
      {"dnsmasq", {{"running", V(true)}, {"title", V(std::string("degraded"))},
                   {"version", V(std::string("2.90"))}}},
      {"zeta", {{"running", V(false)}}},
  };
  EXPECT_EQ(s, want);
  EXPECT_TRUE(buildServices({}, r).empty());
}

}  // namespace
}  // namespace orvd::collect
