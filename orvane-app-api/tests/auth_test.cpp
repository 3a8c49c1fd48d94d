/*
 * Exercises device login, token refresh, logout, revocation and access checks against a real state
 * directory and limiter file under a temporary path. The clock, the password check, the config
 * session calls and the audit sink are replaced by lambdas that read or write fixture members, so
 * a test moves time by changing a number and then looks at what was recorded. Most tests log in
 * first and feed the returned tokens to later calls, then compare the answer, the audit line and
 * the record read back from disk. The concurrency tests use threads or forked children instead.
 * Table tests at the end cover name and address clean-up and the root password test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audit/audit.h"
#include "auth/rights.h"
#include "auth/sanitize.h"
#include "auth/service.h"
#include "auth/shadow.h"
#include "testutil.h"
#include "token/token.h"

namespace orvapi::auth {
namespace {

constexpr int64_t kT0 = 1700000000;
constexpr int64_t kDay = 86400;

// Base of the service tests. The service's lambdas capture this, so they share the members below
// with the test body and must not be called after the fixture is gone.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.Store.Dir = tmp.path("state");
    // Five failures lock logins for 300 seconds; the expected limiter states and loop counts in
    // the tests follow from these two numbers.
    svc.Limiter = ratelimit::Limiter::New(tmp.path("run/ratelimit.json"), 5, 300);
    svc.Settings = config::Defaults();
    // The clock reads the member on each call, so assigning to now in a test takes effect at the
    // next service call.
    svc.Clock = [this] { return now; };
    // A missing value means the password is accepted, and a string is the reason it is not. The
    // counter goes up before the verdict, so it shows how many logins got as far as the check.
    svc.Validate = [this](Deadline, const std::string& u, const std::string& p)
        -> std::optional<std::string> {
      checks++;
      if (u == "root" && p == "pw") return std::nullopt;
      return "login rejected";
    };
    svc.OpenConfig = [](Deadline, const std::string&, const std::string&) {
      return ConfigSession{.sid = "cafe", .expires = kT0 + 43200, .err = std::nullopt};
    };
    svc.CloseSession = [this](const std::string& sid) -> std::optional<std::string> {
      closed.push_back(sid);
      return std::nullopt;
    };
    audit::setSink([this](const std::string& l) { lines.push_back(l); });
  }
  // The sink captures the fixture, which is destroyed after the test; left in place, it would
  // write to a dead vector.
  void TearDown() override { audit::setSink(nullptr); }

  // Logs in with the right password and no deadline. A failure is recorded without stopping the
  // test, and the value is returned either way.
  envelope::Value login(const std::string& name = "phone", const std::string& ip = "") {
    auto r = svc.Login(std::nullopt, "root", "pw", name, ip);
    EXPECT_TRUE(r.ok()) << (r.err ? r.err->text() : "");
    return r.value;
  }
  // Turns an optional error into text, with "ok" for none, so that one string comparison covers
  // both the code and the message.
  std::string code(const std::optional<envelope::Error>& e) { return e ? e->text() : "ok"; }
  // Reads the record from disk rather than from an answer, so it proves what was saved. An unknown
  // id gives a default record, not a failure.
  store::Device device(const std::string& id) {
    auto l = svc.Store.Load();
    store::State st{.Devices = l.value};
    auto* d = st.Find(id);
    return d ? *d : store::Device{};
  }

  testutil::TempDir tmp;
  Service svc;
  int64_t now = kT0;
  int checks = 0;
  std::vector<std::string> closed, lines;
};

TEST_F(AuthTest, LoginIssuesTokensAndDevice) {
  auto r = login("  My\nPhone ", " 192.168.1.20 ");
  // Access runs 900 seconds and refresh 2592000, which is 30 days of 86400 seconds, both counted
  // from the login.
  EXPECT_EQ(r["access_exp"], kT0 + 900);
  EXPECT_EQ(r["refresh_exp"], kT0 + 2592000);
  EXPECT_EQ(r["refresh_token"].get<std::string>().size(), 43u);
  EXPECT_EQ(r["router"], envelope::Value::object());
  std::string id = r["device_id"];
  auto d = device(id);
  // The newline inside the name is dropped, not turned into a space, and the outer spaces are
  // trimmed.
  EXPECT_EQ(d.Name, "MyPhone");
  EXPECT_EQ(d.LastIP, "192.168.1.20");
  EXPECT_EQ(d.Created, kT0);
  // The record holds the hash of the refresh token, so the expected value has to be hashed from
  // the one the client was given.
  EXPECT_EQ(d.RefreshSHA256, token::HashRefresh(r["refresh_token"].get<std::string>()));
  EXPECT_EQ(d.ConfigSID, "cafe");
  EXPECT_EQ(d.ConfigSIDExp, kT0 + 43200);
  EXPECT_EQ(lines.back(), "login ok device=" + id + " name=\"MyPhone\"");

  auto who = svc.Authenticate(r["access_token"]);
  ASSERT_TRUE(who.ok());
  EXPECT_EQ(who.value.ID, id);
  // each login is a new device
  EXPECT_NE(login()["device_id"], id);
}

TEST_F(AuthTest, FailedLoginsLockOutBeforeTheCheck) {
  // The fifth failure is still answered as wrong credentials; the lock shows from the sixth
  // attempt on.
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(code(svc.Login(std::nullopt, "root", "bad", "", "").err),
              "invalid_credentials: invalid credentials");
  EXPECT_EQ(lines.back(), "login fail user=\"root\"");
  // Even the right password is refused during the lock, and the count of 5 below shows that it
  // never reached the check.
  auto r = svc.Login(std::nullopt, "root", "pw", "", "");
  EXPECT_EQ(code(r.err), "rate_limited: too many failed attempts");
  EXPECT_EQ(r.err->RetryAfter, 300);
  EXPECT_EQ(checks, 5);
  EXPECT_EQ(lines.back(), "login rate_limited retry_after=300");
  // The lock ends at kT0 + 300, and a login in that very second is let through.
  now += 300;
  login();
  // A successful login sets the failures, the lock and the backoff to zero but leaves the key in
  // the file.
  EXPECT_EQ(testutil::readText(tmp.path("run/ratelimit.json")),
            R"({"keys":{"global":{"fails":0,"locked_until":0,"backoff_count":0}}})");
  svc.Validate = nullptr;  // no credential check: every login fails
  EXPECT_EQ(code(svc.Login(std::nullopt, "root", "pw", "", "").err),
            "invalid_credentials: invalid credentials");
}

// The right password of an account without full rights pairs nothing and
// is no wrong guess either; nor does it clear the failures of others. Nor
// does a check that timed out.
TEST_F(AuthTest, NarrowAccountIsRefusedWithoutTokens) {
  // Gives the service four different answers: too few rights, no verdict, success and a plain
  // rejection. The last is the one that counts as a failure.
  svc.Validate = [this](Deadline, const std::string& u, const std::string& p)
      -> std::optional<std::string> {
    checks++;
    if (u == "guest" && p == "pw") return kNotFullRights;
    if (u == "slow") return "no verdict: timed out";
    if (u == "root" && p == "pw") return std::nullopt;
    return "login rejected";
  };
  // Four failures are one short of the lock. If a single one of the twenty logins that follow were
  // counted, the key would lock, and if one cleared the count, the 4 expected below would be gone.
  for (int i = 0; i < 4; i++) svc.Login(std::nullopt, "root", "bad", "", "");
  for (int i = 0; i < 10; i++) {
    auto r = svc.Login(std::nullopt, "guest", "pw", "phone", "");
    EXPECT_EQ(code(r.err), "forbidden_action: only accounts with full rights can pair a device");
    EXPECT_TRUE(r.value.is_null());
  }
  EXPECT_EQ(lines.back(), "login refused user=\"guest\": account lacks full rights");
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(code(svc.Login(std::nullopt, "slow", "pw", "", "").err),
              "internal: credential check unavailable, try again");
  EXPECT_EQ(lines.back(), "login unverified user=\"slow\": no verdict: timed out");
  // None of the refused or unverified logins left a device behind.
  EXPECT_TRUE(svc.Store.Load().value.empty());
  EXPECT_EQ(testutil::readText(tmp.path("run/ratelimit.json")),
            R"({"keys":{"global":{"fails":4,"locked_until":0,"backoff_count":0}}})");
  // The limiter still admits the right password at four failures.
  login();
}

// Each guess reaches the password check only after its attempt is counted,
// so a burst is limited exactly as guesses sent one after another, and the
// burst locks out once, not once per guess.
TEST_F(AuthTest, ParallelWrongLoginsAreLimitedLikeSequentialOnes) {
  // Atomic because the check runs on several threads at once; the fixture's plain counter is not
  // made for that.
  std::atomic<int> reached{0};
  svc.Validate = [&](Deadline, const std::string&, const std::string&)
      -> std::optional<std::string> {
    reached++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
    return "login rejected";
  };
  // The fixture's sink appends to an unguarded vector, which parallel logins would race on.
  audit::setSink([](const std::string&) {});
  std::vector<std::thread> ts;
  std::atomic<int> limited{0};
  for (int i = 0; i < 20; i++)
    ts.emplace_back([&] {
      auto r = svc.Login(std::nullopt, "root", "bad", "", "");
      if (r.err && r.err->Code == envelope::kRateLimited) limited++;
    });
  for (auto& t : ts) t.join();
  // Of 20 guesses, 5 reach the check and the other 15 are refused as rate limited.
  EXPECT_EQ(reached.load(), 5);
  EXPECT_EQ(limited.load(), 15);
  // The lock ends at 1700000000 + 300. A backoff count of 1 means that the burst locked once, and
  // the failures start again from 0.
  EXPECT_EQ(testutil::readText(tmp.path("run/ratelimit.json")),
            R"({"keys":{"global":{"fails":0,"locked_until":1700000300,"backoff_count":1}}})");
}

// A login killed in its password check (as rpcd kills a call at its time
// limit) neither counts as a failure nor holds up the next one.
TEST_F(AuthTest, KilledLoginsNeitherCountNorBlock) {
  // Ten kills are twice the limit of five, so counting them as failures would lock the final login
  // out.
  for (int i = 0; i < 10; i++) {
    // The child writes one byte from inside the check, which tells the parent that the login has
    // got that far before it is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Changes the child's copy of the service alone; the parent keeps the fixture's check and
      // its counter.
      svc.Validate = [&](Deadline, const std::string&, const std::string&)
          -> std::optional<std::string> {
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
      };
      svc.Login(std::nullopt, "root", "pw", "", "");
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its write end, so a child that died early would give a read of 0 here
    // instead of a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // inside the check
    ::close(ready[0]);
    if (i == 0) {  // while it lives, the next login waits its turn, then gives up
      // The 100 ms deadline bounds the wait for the login in progress. It runs out before the
      // check, so this attempt does not add to the counter.
      auto busy = svc.Login(Clock::now() + std::chrono::milliseconds(100), "root", "pw", "", "");
      EXPECT_EQ(code(busy.err), "rate_limited: another login is in progress");
      EXPECT_EQ(busy.err->RetryAfter, 1);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  auto r = svc.Login(Clock::now() + std::chrono::seconds(5), "root", "pw", "", "");
  EXPECT_TRUE(r.ok()) << code(r.err);
  // The children counted nothing in this process and the busy login never got to the check, which
  // leaves the last login.
  EXPECT_EQ(checks, 1);
  // There is no entry at all, unlike the zeroed one that stays after a failure has been cleared.
  EXPECT_EQ(testutil::readText(tmp.path("run/ratelimit.json")), R"({"keys":{}})");  // no failure
}

// Right passwords sent in parallel all get in: those beyond the threshold
// wait for the attempts in progress instead of being refused.
TEST_F(AuthTest, ParallelRightLoginsAllSucceed) {
  // Touches no shared state, so that twelve threads can run it together; the pause makes the
  // logins overlap.
  svc.Validate = [](Deadline, const std::string&, const std::string&)
      -> std::optional<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::nullopt;
  };
  // Without this hook a login still succeeds.
  svc.OpenConfig = nullptr;
  audit::setSink([](const std::string&) {});
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  // Twelve is more than the threshold of five, so some logins have to wait for others to finish.
  for (int i = 0; i < 12; i++)
    ts.emplace_back([&] {
      if (svc.Login(std::nullopt, "root", "pw", "", "").ok()) ok++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 12);
  // Every login has its own record, so no parallel write of the state overwrote another.
  EXPECT_EQ(svc.Store.Load().value.size(), 12u);
}

TEST_F(AuthTest, RefreshRotatesAndReuseRevokes) {
  auto r = login();
  std::string id = r["device_id"], first = r["refresh_token"];
  now += 100;
  auto r2 = svc.Refresh(id, first);
  ASSERT_TRUE(r2.ok());
  std::string second = r2.value["refresh_token"];
  EXPECT_NE(second, first);
  auto d = device(id);
  EXPECT_EQ(d.RotCounter, 1);
  // The hash of the replaced token is kept, which is what lets a second use of it be recognised
  // below.
  EXPECT_EQ(d.PrevRefreshHash, token::HashRefresh(first));
  EXPECT_EQ(d.LastSeen, kT0 + 100);
  EXPECT_EQ(lines.back(), "refresh rot device=" + id + " counter=1");

  // A token that was already exchanged revokes the whole device, since two holders may have it.
  // The newer refresh token and the access token, still within its 900 seconds, stop working as
  // well.
  EXPECT_EQ(code(svc.Refresh(id, first).err), "device_revoked: refresh token reuse detected");
  EXPECT_EQ(lines.back(), "refresh reuse device=" + id + " revoked");
  EXPECT_TRUE(device(id).Revoked);
  EXPECT_EQ(code(svc.Refresh(id, second).err), "device_revoked: device revoked");
  EXPECT_EQ(code(svc.Authenticate(r2.value["access_token"]).err),
            "device_revoked: device revoked");
}

TEST_F(AuthTest, RefreshFailuresLookAlike) {
  auto r = login();
  std::string id = r["device_id"], tok = r["refresh_token"];
  // An unknown device, an empty token and a wrong token get the same answer, so a caller cannot
  // learn from it which device ids exist.
  EXPECT_EQ(code(svc.Refresh("ffffffffffffffff", tok).err), "token_invalid: invalid refresh token");
  EXPECT_EQ(code(svc.Refresh(id, "").err), "token_invalid: invalid refresh token");
  EXPECT_EQ(code(svc.Refresh(id, "wrong").err), "token_invalid: invalid refresh token");
  // A token that is neither current nor previous is not reuse, so guessing cannot revoke
  // somebody's device.
  EXPECT_FALSE(device(id).Revoked);
}

TEST_F(AuthTest, RefreshChainEndsAtAbsoluteLifetime) {
  svc.Settings.RefreshTTL = 30 * kDay;
  svc.Settings.RefreshAbsTTL = 180 * kDay;
  auto r = login();
  std::string id = r["device_id"], tok = r["refresh_token"];
  // Steps of 25 days stay inside the 30-day refresh lifetime. Six refreshes bring the chain to day
  // 150.
  for (int day = 25; day <= 150; day += 25) {  // keep the chain alive
    now = kT0 + day * kDay;
    auto x = svc.Refresh(id, tok);
    ASSERT_TRUE(x.ok()) << day;
    tok = x.value["refresh_token"];
  }
  now = kT0 + 170 * kDay;
  auto x = svc.Refresh(id, tok);
  ASSERT_TRUE(x.ok());
  // A refresh on day 170 would normally last until day 200; the absolute lifetime, counted from
  // the login, cuts it to day 180.
  EXPECT_EQ(x.value["refresh_exp"], kT0 + 180 * kDay);
  tok = x.value["refresh_token"];
  // The end is exclusive: at exactly day 180 the token is already refused.
  now = kT0 + 180 * kDay;
  EXPECT_EQ(code(svc.Refresh(id, tok).err),
            "token_invalid: refresh token expired, re-login required");
  now = kT0 + 181 * kDay;
  EXPECT_EQ(code(svc.Refresh(id, tok).err),
            "token_invalid: refresh token expired, re-login required");
}

TEST_F(AuthTest, LogoutWithCurrentOrPreviousToken) {
  auto r = login();
  std::string id = r["device_id"], first = r["refresh_token"];
  ASSERT_TRUE(svc.Refresh(id, first).ok());
  EXPECT_EQ(code(svc.Logout(id, "nope").err), "token_invalid: invalid credentials for logout");
  // The first token is the previous one by now, yet it may still log out, for instance when a
  // client never received the refresh answer.
  EXPECT_TRUE(svc.Logout(id, first).ok());
  // One close in total: the refused logout before it closed no session.
  EXPECT_EQ(closed, std::vector<std::string>{"cafe"});
  EXPECT_EQ(lines.back(), "logout device=" + id);
  // Logout removes the record, so repeating it fails like a wrong token, and the access token
  // finds no device.
  EXPECT_EQ(code(svc.Logout(id, first).err), "token_invalid: invalid credentials for logout");
  EXPECT_EQ(code(svc.Authenticate(r["access_token"]).err), "token_invalid: device unknown");
}

TEST_F(AuthTest, AuthenticateErrorsAndLastSeen) {
  auto r = login();
  std::string id = r["device_id"], access = r["access_token"];
  EXPECT_EQ(code(svc.Authenticate("").err), "token_invalid: invalid access token");
  now = kT0 + 900 + 301;
  EXPECT_EQ(code(svc.Authenticate(access).err), "token_expired: access token expired");

  // Tokens issued from here on last a day, so that the one below survives the hour-long steps and
  // last_seen can be tested alone.
  svc.Settings.AccessTTL = 86400;
  auto fresh = svc.Refresh(id, r["refresh_token"]);
  ASSERT_TRUE(fresh.ok());
  const int64_t seen = now;
  now = seen + 3600;  // not more than an hour: nothing written
  EXPECT_EQ(svc.Authenticate(fresh.value["access_token"]).value.LastSeen, seen);
  EXPECT_EQ(device(id).LastSeen, seen);
  // One second past the hour, the new time goes both into the returned device and into the file.
  now = seen + 3601;
  auto who = svc.Authenticate(fresh.value["access_token"]);
  ASSERT_TRUE(who.ok());
  EXPECT_EQ(who.value.LastSeen, now);
  EXPECT_EQ(device(id).LastSeen, now);

  // Broken JSON in the state is an internal error, not a bad token, so a client is not told to
  // drop valid credentials.
  testutil::writeText(svc.Store.path("state.json"), "{");
  EXPECT_EQ(code(svc.Authenticate(fresh.value["access_token"]).err),
            "internal: state read failed");
  // An undecodable secret is replaced: tokens signed before no longer pass.
  testutil::writeText(svc.Store.path("secret"), "xyz");
  EXPECT_EQ(code(svc.Authenticate(fresh.value["access_token"]).err),
            "token_invalid: invalid access token");
  // One that cannot be read at all is reported.
  ::unlink(svc.Store.path("secret").c_str());
  // A directory in place of the file makes reading fail even for root, whom file permissions would
  // not stop.
  ASSERT_EQ(::mkdir(svc.Store.path("secret").c_str(), 0700), 0);
  EXPECT_EQ(code(svc.Authenticate(fresh.value["access_token"]).err),
            "internal: secret unavailable");
}

TEST_F(AuthTest, DevicesAndRevoke) {
  std::string a = login("a")["device_id"], b = login("b")["device_id"];
  EXPECT_EQ(code(svc.Revoke(a, "")), "bad_request: device_id required");
  EXPECT_EQ(code(svc.Revoke(a, "0000000000000000")), "bad_request: device not found");
  EXPECT_EQ(code(svc.Revoke(a, b)), "ok");
  EXPECT_EQ(lines.back(), "revoke device=" + b + " by=" + a);
  auto d = device(b);
  EXPECT_TRUE(d.Revoked);
  // Revoking clears the refresh hash but keeps the record, which is why the device still appears
  // in the list.
  EXPECT_EQ(d.RefreshSHA256, "");
  EXPECT_EQ(d.ConfigSID, "cafe");
  auto list = svc.ListDevices(a);
  ASSERT_TRUE(list.ok());
  // The current flag marks the device that asks. The text lists six fields per device, none of
  // them a token, a hash or the session id.
  EXPECT_EQ(list.value.dump(),
            R"([{"created":1700000000,"current":true,"device_id":")" + a +
                R"(","last_seen":1700000000,"name":"a","revoked":false},{"created":1700000000,"current":false,"device_id":")" +
                b + R"(","last_seen":1700000000,"name":"b","revoked":true}])");
}

// The list keeps only records a refresh can still revive (or whose last
// access token still works), and no more than the cap.
TEST_F(AuthTest, DeadRecordsArePrunedAndTheListIsCapped) {
  svc.Settings.AccessTTL = 900;
  svc.Settings.RefreshTTL = 3600;
  svc.Settings.RefreshAbsTTL = 7200;
  svc.Settings.MaxDevices = 3;
  // Collects the names, despite its own name, in the order in which the file holds them.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& d : svc.Store.Load().value) out.push_back(d.Name);
    return out;
  };
  auto a = login("a");
  auto b = login("b");
  ASSERT_FALSE(svc.Revoke(a["device_id"], b["device_id"]).has_value());
  now = kT0 + 900;  // b's access token is still valid this second
  login("c");
  // The record is kept for this: without it the answer would be "device unknown" rather than
  // "device revoked".
  EXPECT_EQ(code(svc.Authenticate(b["access_token"]).err), "device_revoked: device revoked");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  now = kT0 + 901;  // revoked, and its last token expired
  // A refresh prunes too, not just a login.
  auto r = svc.Refresh(a["device_id"], a["refresh_token"]);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c"}));
  // The token issued at kT0 + 901 runs until kT0 + 4501, so a is still alive and gets one that
  // ends at kT0 + 7200.
  now = kT0 + 4000;
  ASSERT_TRUE(svc.Refresh(a["device_id"], r.value["refresh_token"]).ok());
  now = kT0 + 4502;  // c's refresh expiry (kT0 + 4500) has passed
  login("d");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "d"}));
  now = kT0 + 7200;  // a's chain has reached its absolute lifetime
  login("e");
  EXPECT_EQ(ids(), (std::vector<std::string>{"d", "e"}));

  now = kT0 + 7201;
  login("f");
  lines.clear();
  // The oldest record comes first, which here is d, last seen at kT0 + 4502, ahead of e at 7200
  // and f at 7201.
  std::string d = svc.Store.Load().value.front().ID;
  now = kT0 + 7202;
  login("g");  // at the cap: d, seen least recently, goes
  EXPECT_EQ(ids(), (std::vector<std::string>{"e", "f", "g"}));
  // One line for the eviction and one for the login itself, in that order.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "login evict device=" + d + " last_seen=" + std::to_string(kT0 + 4502) +
                          " max_devices=3");
}

TEST_F(AuthTest, ConfigSessionFailureDoesNotFailLogin) {
  // An error with an empty session id: the device is stored without a session and the reason goes
  // to the audit log.
  svc.OpenConfig = [](Deadline, const std::string&, const std::string&) {
    return ConfigSession{.sid = "", .expires = 0, .err = "exit status 6"};
  };
  std::string id = login()["device_id"];
  EXPECT_EQ(device(id).ConfigSID, "");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "login config session unavailable: exit status 6"),
            lines.end());
}

// Control characters are dropped, ends trimmed, and a name with nothing left becomes "device". The
// limit is 96 bytes: 95 letters plus a two-byte character make 97, so the cut falls before that
// character and the "zz" after it is lost too.
TEST(Sanitize, Names) {
  struct {
    std::string in, want;
  } cases[] = {
      {"  Pixel 8  ", "Pixel 8"},
      {"a\nb\tc", "abc"},
      {" \t\x01\x7f ", "device"},
      {"", "device"},
      {"x\xc2\x85y", "xy"},  // U+0085 is a control character
      {std::string(200, 'n'), std::string(96, 'n')},
      {std::string(95, 'n') + "\xc3\xa9" + "zz", std::string(95, 'n')},  // no half character
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeName(c.in), c.want) << c.in;
}

TEST(Sanitize, Addresses) {
  struct {
    std::string in, want;
  } cases[] = {
      {" 192.168.1.2 ", "192.168.1.2"}, {"fe80::1%wlan0", "fe80::1%wlan0"},
      {"2001:db8::1", "2001:db8::1"},   {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"router.lan", ""},               {"1.2.3", ""},
      {"01.2.3.4", ""},                 {"fe80::1%", ""},
      {"", ""},                         {"1::" + std::string(70, '1'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeIP(c.in), c.want) << c.in;
}

// The second field of the line for exactly "root" decides. It must be non-empty and must not start
// with "!" or "*", so a hash behind "!" counts as locked. Neither a closing colon nor a final
// newline is needed.
TEST(Shadow, RootPasswordSet) {
  struct {
    const char* text;
    bool want;
  } cases[] = {
      {"root:$1$abc$def:19000:0:99999:7:::\n", true},
      {"daemon:*:0:0\nroot:$6$x:1\n", true},
      {"root::19000:0:99999:7:::\n", false},
      {"root:!:19000\n", false},
      {"root:*:19000\n", false},
      {"root:!$1$abc:19000\n", false},
      {"rootx:$1$abc:1\n", false},
      {"root:", false},
      {"root:  $1$x  ", true},
      {"daemon:*:0:0\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RootPasswordSet(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace orvapi::auth
