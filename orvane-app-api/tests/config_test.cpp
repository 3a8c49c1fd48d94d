/*
 * Checks how the text of "uci show" becomes settings: numeric bounds, quoting, the daemon address
 * and the service whitelist. Most tests apply a few lines to the defaults and compare one field.
 * The last one replaces the process runner to see which command is run and what happens when it
 * fails or hangs.
 */
#include <gtest/gtest.h>

#include "config/settings.h"

namespace orvapi::config {
namespace {

// Starts from the defaults, so a line that is ignored shows up as the default value.
Settings apply(const std::string& text) {
  Settings s = Defaults();
  ApplyUCIShow(text, s);
  return s;
}

// A number out of range is moved to the nearest bound: 10 becomes 60 and 999999 becomes 86400.
// Text that is no whole number, or one too large for 64 bits, leaves the default of 900 instead.
// The absolute refresh lifetime is raised to the refresh lifetime when it is shorter, so 3600
// becomes 7200.
TEST(Settings, BoundsAndBadValues) {
  struct {
    std::string show;
    // A pointer to member lets one table check different fields, provided that they are all
    // int64_t.
    int64_t Settings::*field;
    int64_t want;
  } cases[] = {
      {"orvane-app-api.main.access_ttl='10'", &Settings::AccessTTL, 60},
      {"orvane-app-api.main.access_ttl='999999'", &Settings::AccessTTL, 86400},
      {"orvane-app-api.main.access_ttl='120s'", &Settings::AccessTTL, 900},
      {"orvane-app-api.main.access_ttl='99999999999999999999'", &Settings::AccessTTL, 900},
      {"orvane-app-api.main.access_ttl=\"120\"", &Settings::AccessTTL, 120},
      {"orvane-app-api.main.refresh_ttl='7200'\norvane-app-api.main.refresh_abs_ttl='3600'",
       &Settings::RefreshAbsTTL, 7200},
      {"orvane-app-api.main.login_fails='0'", &Settings::LoginFails, 1},
      {"orvane-app-api.main.lockout='1'", &Settings::Lockout, 5},
      {"orvane-app-api.main.global_fails='-3'", &Settings::GlobalFails, 0},
      {"orvane-app-api.main.global_window='5'", &Settings::GlobalWindow, 60},
      {"orvane-app-api.main.max_devices='0'", &Settings::MaxDevices, 1},
      {"orvane-app-api.main.max_devices='500'", &Settings::MaxDevices, 100},
      // any section counts; the last line wins
      {"orvane-app-api.a.lockout='60'\norvane-app-api.b.lockout='70'", &Settings::Lockout, 70},
      // other packages and two-piece keys are not settings
      {"other.main.lockout='60'\norvane-app-api.lockout='61'", &Settings::Lockout, 300},
      {"  orvane-app-api.main.lockout = '61'  ", &Settings::Lockout, 300},
  };
  for (const auto& c : cases) EXPECT_EQ(apply(c.show).*c.field, c.want) << c.show;
}

TEST(Settings, DaemonURLNeedsWebScheme) {
  EXPECT_EQ(apply("").DaemonURL, kDefaultDaemonURL);
  // Another scheme, a missing scheme and an empty quoted value all fall back to the default
  // address.
  for (const char* bad : {"ftp://h/x", "file:///etc/passwd", "127.0.0.1:8899/x", "''"})
    EXPECT_EQ(apply(std::string("orvane-app-api.main.daemon_url=") + bad).DaemonURL,
              kDefaultDaemonURL)
        << bad;
  EXPECT_EQ(apply("orvane-app-api.main.daemon_url='https://10.0.0.1/s'").DaemonURL,
            "https://10.0.0.1/s");
}

TEST(Settings, ServiceWhitelist) {
  // A multi-item list shows on one line and fails the name pattern as a whole.
  EXPECT_TRUE(apply("orvane-app-api.main.service_whitelist='a' 'b'").ServiceWhitelist.empty());
  // Valid names add up across lines and sections, unlike numbers, where the last line wins. A
  // capital letter, a leading dash and a length of 33 each drop that one name and leave the
  // others.
  auto s = apply(
      "orvane-app-api.main=settings\n"
      "orvane-app-api.main.service_whitelist='adguardhome'\n"
      "orvane-app-api.x.service_whitelist='my.svc_2-x'\n"
      "orvane-app-api.x.service_whitelist='Bad'\n"
      "orvane-app-api.x.service_whitelist='-dash'\n"
      "orvane-app-api.x.service_whitelist='" + std::string(33, 'a') + "'\n");
  EXPECT_EQ(s.ServiceWhitelist, (std::vector<std::string>{"adguardhome", "my.svc_2-x"}));
}

// Removes one pair of equal quotes after trimming. Mixed quotes stay as they are, and so does a
// single quote character, which cannot be both ends of a pair.
TEST(Settings, Unquote) {
  EXPECT_EQ(unquote(" 'x' "), "x");
  EXPECT_EQ(unquote("\"x\""), "x");
  EXPECT_EQ(unquote("'x\""), "'x\"");
  EXPECT_EQ(unquote("'"), "'");
  EXPECT_EQ(unquote("''"), "");
}

TEST(Settings, LoadRunsUciAndFallsBackToDefaults) {
  std::vector<std::string> seen;
  auto ok = [&](const std::vector<std::string>& argv, const orv::proc::Options& o) {
    seen = argv;
    // Checked inside the runner, as the time limit is visible only there.
    EXPECT_EQ(o.timeout, std::chrono::milliseconds(3000));
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::Exited;
    r.exitCode = 0;
    r.output = "orvane-app-api.main.access_ttl='600'\n";
    return r;
  };
  EXPECT_EQ(Load(ok).AccessTTL, 600);
  EXPECT_EQ(seen, (std::vector<std::string>{"uci", "-q", "show", "orvane-app-api"}));

  // The output holds a valid setting on purpose: with exit status 1 it must be ignored, so the
  // lifetime stays 900 and not 600.
  auto missing = [](const std::vector<std::string>&, const orv::proc::Options&) {
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::Exited;
    r.exitCode = 1;
    r.output = "orvane-app-api.main.access_ttl='600'\n";
    return r;
  };
  EXPECT_EQ(Load(missing).AccessTTL, 900);
  // A command that times out is no error for the caller either; the defaults are used.
  auto hung = [](const std::vector<std::string>&, const orv::proc::Options&) {
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::TimedOut;
    return r;
  };
  EXPECT_EQ(Load(hung).DaemonURL, kDefaultDaemonURL);
}

}  // namespace
}  // namespace orvapi::config
