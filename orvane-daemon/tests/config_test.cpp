/*
 * Feeds text in the form printed by "uci show" to ApplyUCIShow and compares the resulting Config
 * with the expected settings. Each case starts from a default Config, so a value that is refused
 * shows up as the default or as an earlier good value from the same text. An optional third
 * argument collects a line for each setting that was replaced, and several tests compare those
 * lines as well. The last test covers Load, which gets its listing from a command runner passed in
 * by the caller.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace orvd::config {
namespace {

// One listing and the three settings expected after it. Rows that leave a setting alone repeat its
// default: interval 2, the loopback address and port 8899.
struct Case {
  const char* name;
  const char* text;
  int interval;
  const char* listen;
  int port;
};

// Interval and port treat bad numbers differently. An interval outside 1..300 is moved to the
// nearest limit, so 301 becomes 300, and so does a number too large for an int. A port outside
// 1..65535 is dropped and the earlier value stays. A key needs at least three parts, and its last
// part names the option whatever the section is called, so the last good value wins across
// sections.
TEST(ApplyUCIShow, Cases) {
  const Case cases[] = {
      {"empty", "", 2, "127.0.0.1", 8899},
      {"all set", "orvane-daemon.main=daemon\norvane-daemon.main.interval='5'\n"
                  "orvane-daemon.main.listen='0.0.0.0'\norvane-daemon.main.port='9000'\n",
       5, "0.0.0.0", 9000},
      {"interval low", "orvane-daemon.main.interval='0'", 1, "127.0.0.1", 8899},
      {"interval high", "orvane-daemon.main.interval='301'", 300, "127.0.0.1", 8899},
      {"interval huge", "orvane-daemon.main.interval='99999999999'", 300, "127.0.0.1", 8899},
      {"interval bad keeps earlier", "orvane-daemon.a.interval='7'\norvane-daemon.a.interval='abc'", 7,
       "127.0.0.1", 8899},
      {"double quotes", "orvane-daemon.main.interval=\"5\"", 5, "127.0.0.1", 8899},
      {"mismatched quotes", "orvane-daemon.main.interval='5\"", 2, "127.0.0.1", 8899},
      {"signed", "orvane-daemon.main.interval=+4", 4, "127.0.0.1", 8899},
      {"port zero", "orvane-daemon.main.port='0'", 2, "127.0.0.1", 8899},
      {"port negative", "orvane-daemon.main.port='-5'", 2, "127.0.0.1", 8899},
      {"port too big", "orvane-daemon.main.port='70000'", 2, "127.0.0.1", 8899},
      {"later port wins across sections", "orvane-daemon.a.port='1000'\norvane-daemon.b.port='2000'", 2,
       "127.0.0.1", 2000},
      {"empty listen ignored", "orvane-daemon.main.listen=''", 2, "127.0.0.1", 8899},
      {"ipv6 listen", "orvane-daemon.main.listen='::1'", 2, "::1", 8899},
      {"other config", "network.main.port='1000'", 2, "127.0.0.1", 8899},
      {"two-part key", "orvane-daemon.port='1000'", 2, "127.0.0.1", 8899},
      {"deep key uses last part", "orvane-daemon.@daemon[0].x.port='1234'", 2, "127.0.0.1", 1234},
      {"no equals, blanks", "garbage\n\n   orvane-daemon.main.port='1500'  \n", 2, "127.0.0.1", 1500},
      {"unknown option", "orvane-daemon.main.colour='red'", 2, "127.0.0.1", 8899},
  };
  for (const Case& c : cases) {
    Config cfg;
    ApplyUCIShow(c.text, cfg);
    EXPECT_EQ(cfg.Interval, c.interval) << c.name;
    EXPECT_EQ(cfg.Listen, c.listen) << c.name;
    EXPECT_EQ(cfg.Port, c.port) << c.name;
  }
}

// Metrics are on by default. Only a recognised value changes the switch: after '0' turns it off,
// 'yes' is ignored and it stays off.
TEST(ApplyUCIShow, MetricsSwitch) {
  const struct {
    const char* text;
    bool metrics;
  } cases[] = {
      {"", true},
      {"orvane-daemon.main.metrics='0'", false},
      {"orvane-daemon.main.metrics='1'", true},
      {"orvane-daemon.main.metrics='0'\norvane-daemon.main.metrics='yes'", false},  // bad value keeps earlier
      {"orvane-daemon.main.metrics=''", true},
  };
  for (const auto& c : cases) {
    Config cfg;
    ApplyUCIShow(c.text, cfg);
    EXPECT_EQ(cfg.Metrics, c.metrics) << c.text;
  }
}

// Each setting whose last given value is not used as given gets one line
// with the value given and the value used; values used as given get none.
TEST(ApplyUCIShow, NamesEveryReplacedSetting) {
  struct NoteCase {
    std::string text;
    std::vector<std::string> lines;
  };
  // Only the last value given counts: 'abc' followed by '7' gives no line, while '7' followed by
  // 'abc' gives one that names 7 as the value used. The lines need not follow the listing, as the
  // row with port before interval expects the interval line first. Values are quoted with tabs and
  // quotes escaped, and a long one is cut: 101 characters are shown as 64 followed by "...".
  const NoteCase cases[] = {
      {"orvane-daemon.main.interval='5'\norvane-daemon.main.listen='::1'\norvane-daemon.main.port='+80'", {}},
      {"orvane-daemon.main.interval='0'", {"interval \"0\" is out of range 1..300: using 1"}},
      {"orvane-daemon.main.interval='99999999999'", {"interval \"99999999999\" is out of range 1..300: using 300"}},
      {"orvane-daemon.a.interval='7'\norvane-daemon.a.interval='abc'",
       {"interval \"abc\" is not a whole number: using 7"}},
      {"orvane-daemon.a.interval='abc'\norvane-daemon.a.interval='7'", {}},
      {"orvane-daemon.main.interval='5\"", {"interval \"'5\\\"\" is not a whole number: using 2"}},
      {"orvane-daemon.main.port='70000'", {"port \"70000\" is out of range 1..65535: using 8899"}},
      {"orvane-daemon.main.port='0'\norvane-daemon.main.interval='301'",
       {"interval \"301\" is out of range 1..300: using 300", "port \"0\" is out of range 1..65535: using 8899"}},
      {"orvane-daemon.main.listen=''", {"listen \"\" is empty: using 127.0.0.1"}},
      {"orvane-daemon.main.listen='0.0.0.0'\norvane-daemon.main.listen='my router'",
       {"listen \"my router\" is not an address or host name: using 0.0.0.0"}},
      {"orvane-daemon.main.listen='a\tb'", {"listen \"a\\tb\" is not an address or host name: using 127.0.0.1"}},
      {"orvane-daemon.main.listen='" + std::string(100, 'x') + ".'",
       {"listen \"" + std::string(64, 'x') + "\"... is not an address or host name: using 127.0.0.1"}},
  };
  for (const NoteCase& c : cases) {
    Config cfg;
    std::vector<std::string> lines;
    // The whole vector is compared, so an extra line fails the case just as a missing one does.
    ApplyUCIShow(c.text, cfg, &lines);
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(ApplyUCIShow, ListenMustBeAnAddressOrHostName) {
  // A host must stand alone, without scheme, port or brackets. Four dotted numbers with one above
  // 255 are refused even though the characters would suit a host name. A zone after '%' must be
  // non-empty and free of spaces, and a name may not start with a hyphen or have an empty label.
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},       {"0.0.0.0", true},          {"::", true},
      {"fe80::1%br-lan", true},  {"router.lan", true},       {"localhost", true},
      {"my-router-1", true},     {"10.0.0.1:8899", false},   {"192.168.1.300", false},
      {"fe80::1%", false},       {"::1%a b", false},         {"my router", false},
      {"-router", false},        {"router..lan", false},     {"http://router", false},
      {"[::1]", false},          {"", false},
  };
  for (auto [host, ok] : cases) {
    // Each host is tried twice, once on the check itself and once through a listing, so the test
    // also shows that ApplyUCIShow uses the same rule and keeps the default on refusal.
    EXPECT_EQ(isListenHost(host), ok) << host;
    Config cfg;
    ApplyUCIShow(std::string("orvane-daemon.main.listen='") + host + "'", cfg);
    EXPECT_EQ(cfg.Listen, ok ? host : "127.0.0.1") << host;
  }
}

// An IPv6 address contains colons itself, so it needs brackets to keep the port apart. IPv4
// addresses and host names are joined to the port as they are.
TEST(ListenAddr, BracketsIPv6) {
  auto at = [](const char* host, int port) {
    Config c;
    c.Listen = host;
    c.Port = port;
    return ListenAddr(c);
  };
  EXPECT_EQ(at("127.0.0.1", 8899), "127.0.0.1:8899");
  EXPECT_EQ(at("::1", 8899), "[::1]:8899");
  EXPECT_EQ(at("router.lan", 80), "router.lan:80");
}

TEST(RemoteWrite, OffByDefaultAndReadFromTheListing) {
  Config def;
  // With no URL set there is nowhere to push to, yet the interval already has its default of 30.
  EXPECT_TRUE(def.Push.url.empty());
  EXPECT_EQ(def.Push.interval, 30);

  Config cfg;
  std::vector<std::string> replaced;
  // The label option is a list: its items stand on one line, each in its own quotes, and are split
  // at '=' into name and value in the order given. Quotes also keep the space inside the password.
  // The instance option ends up in Config itself and not in Push.
  ApplyUCIShow("orvane-daemon.main.remote_write_url='https://rx.example:9090/api/v1/write'\n"
               "orvane-daemon.main.remote_write_interval='60'\n"
               "orvane-daemon.main.remote_write_user='fleet'\n"
               "orvane-daemon.main.remote_write_password='s3cret pass'\n"
               "orvane-daemon.main.remote_write_label='site=north' 'team=ops'\n"
               "orvane-daemon.main.instance='r-17'\n",
               cfg, &replaced);
  EXPECT_EQ(cfg.Push.url, "https://rx.example:9090/api/v1/write");
  EXPECT_EQ(cfg.Push.interval, 60);
  EXPECT_EQ(cfg.Push.user, "fleet");
  EXPECT_EQ(cfg.Push.password, "s3cret pass");
  EXPECT_EQ(cfg.Push.labels, (std::vector<std::pair<std::string, std::string>>{{"site", "north"}, {"team", "ops"}}));
  EXPECT_EQ(cfg.Instance, "r-17");
  // The streamed message is evaluated only when the check fails, and then replaced has an element,
  // so replaced[0] is not read from an empty vector.
  EXPECT_TRUE(replaced.empty()) << replaced[0];
}

// Each bad value: one line naming the setting, and never the secret that
// may sit in a refused URL.
TEST(RemoteWrite, BadValuesAreReplacedWithOneLineEach) {
  struct Case {
    const char* text;
    const char* line;  // start of the one line
    std::string url;
    int interval;
    // Number of labels kept. The label row gives five items and keeps only ok=1: instance and
    // __name__ are refused as names, 9a starts with a digit and novalue has no '='.
    size_t labels;
  } cases[] = {
      {"orvane-daemon.main.remote_write_url='ftp://u:hunter2@rx/'", "remote_write_url is not", "", 30, 0},
      {"orvane-daemon.main.remote_write_url='http://'", "remote_write_url is not", "", 30, 0},
      {"orvane-daemon.main.remote_write_url='http://rx/a b'", "remote_write_url is not", "", 30, 0},
      {"orvane-daemon.main.remote_write_interval='1'", "remote_write_interval \"1\" is out of range 5..3600: using 5",
       "", 5, 0},
      {"orvane-daemon.main.remote_write_interval='9999'", "remote_write_interval \"9999\" is out of range", "", 3600,
       0},
      {"orvane-daemon.main.remote_write_interval='soon'", "remote_write_interval \"soon\" is not a whole number", "",
       30, 0},
      {"orvane-daemon.main.remote_write_label='ok=1' 'instance=x' '__name__=y' '9a=z' 'novalue'",
       "remote_write_label \"instance=x\"", "", 30, 1},
      {"orvane-daemon.main.remote_write_token='t'\norvane-daemon.main.remote_write_user='u'",
       "remote_write_token and remote_write_user/password are both set: using the token", "", 30, 0},
  };
  for (const Case& c : cases) {
    Config cfg;
    std::vector<std::string> replaced;
    ApplyUCIShow(c.text, cfg, &replaced);
    // Must be an ASSERT, because the next check reads replaced[0].
    ASSERT_FALSE(replaced.empty()) << c.text;
    // Only the start of the first line is compared, as a row may produce several lines. The loop
    // after it searches all of them for the password used in the ftp row.
    EXPECT_TRUE(replaced[0].starts_with(c.line)) << replaced[0];
    for (const std::string& l : replaced) EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    EXPECT_EQ(cfg.Push.url, c.url) << c.text;
    // Out-of-range intervals move to the nearest limit, 1 to 5 and 9999 to 3600, while a value
    // that is no number leaves the default of 30.
    EXPECT_EQ(cfg.Push.interval, c.interval) << c.text;
    EXPECT_EQ(cfg.Push.labels.size(), c.labels) << c.text;
  }
}

TEST(RemoteWrite, URLsForTheLogCarryNoPassword) {
  EXPECT_TRUE(isPushURL("http://10.0.0.1:9090/api/v1/write"));
  EXPECT_TRUE(isPushURL("https://u:p@rx.example/write"));
  // User and password alone do not make a URL usable: the host after the '@' is empty here.
  EXPECT_FALSE(isPushURL("https://u:p@/write"));
  // Only an '@' in the host part ends the credentials. The one in the query must survive, along
  // with the port and path.
  EXPECT_EQ(shownURL("https://u:p@rx.example:443/w?x=@"), "https://rx.example:443/w?x=@");
  EXPECT_EQ(shownURL("http://rx/w"), "http://rx/w");
}

TEST(Load, RunsUciAndFallsBackToDefaults) {
  std::vector<std::string> seen;
  // Stands in for the command runner: it keeps the arguments for the check below and expects a
  // time limit of three seconds.
  auto ok = [&](const std::vector<std::string>& argv, const orv::proc::Options& opt) {
    seen = argv;
    EXPECT_EQ(opt.timeout, std::chrono::seconds(3));
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::Exited;
    r.exitCode = 0;
    r.output = "orvane-daemon.main.interval='10'\n";
    return r;
  };
  EXPECT_EQ(Load(ok).Interval, 10);
  EXPECT_EQ(seen, (std::vector<std::string>{"uci", "-q", "show", "orvane-daemon"}));

  // Covers a command that did not start, one that ran out of time and one that exited with code 1.
  for (auto outcome : {orv::proc::Outcome::StartFailed, orv::proc::Outcome::TimedOut, orv::proc::Outcome::Exited}) {
    auto failing = [&](const std::vector<std::string>&, const orv::proc::Options&) {
      orv::proc::Result r;
      r.outcome = outcome;
      r.exitCode = 1;
      // The output is a valid listing on purpose. If Load read it despite the failure, the
      // interval would be 10 and not the default 2.
      r.output = "orvane-daemon.main.interval='10'\n";
      return r;
    };
    Config cfg = Load(failing);
    EXPECT_EQ(cfg.Interval, 2);
    EXPECT_EQ(cfg.Listen, "127.0.0.1");
    EXPECT_EQ(cfg.Port, 8899);
  }
}

}  // namespace
}  // namespace orvd::config
