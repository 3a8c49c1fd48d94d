#include <gtest/gtest.h>

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

#include <orv/json.h>

#include "auth/rights.h"

#include "session.h"
#include "testutil.h"

namespace orvapi {
namespace {

// A grant of a session, matched as rpcd matches them: the object and
// function patterns against the names asked about.
struct Grant {
  std::string scope, object, function;
};
// The superuser group, which root's stock login section (read '*', write
// '*') is given.
const std::vector<Grant> kRootGrants = {{"ubus", "*", "*"}, {"uci", "*", "read"}, {"uci", "*", "write"}};

// The bus: every call recorded as "ubus call OBJECT METHOD MESSAGE" words.
struct FakeBus {
  std::vector<Grant> grants = kRootGrants;
  int accessExit = 0;
  std::vector<std::vector<std::string>> calls;
  std::vector<bus::Deadline> deadlines;
  std::string loginReply = R"({"ubus_rpc_session":"0123456789abcdef0123456789abcdef","timeout":300,"expires":43200})";
  std::string loginErr;
  bool loginTimesOut = false;

  bus::CallFn call() {
    return [this](bus::Deadline d, const std::string& object, const std::string& method,
                  const std::string& message) {
      calls.push_back({"ubus", "call", object, method, message});
      deadlines.push_back(d);
      bus::Result r;
      if (method == "login") {
        r.err = loginErr;
        r.timedOut = loginTimesOut;
        if (loginErr.empty()) r.output = loginReply;
      }
      if (method == "access") {
        if (accessExit != 0) {
          r.err = "Command failed: ubus call session access (Not found)";
          return r;
        }
        auto q = *orv::json::parse(message);
        bool allowed = std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
          return g.scope == q["scope"] &&
                 fnmatch(g.object.c_str(), q["object"].get<std::string>().c_str(), FNM_NOESCAPE) == 0 &&
                 fnmatch(g.function.c_str(), q["function"].get<std::string>().c_str(), FNM_NOESCAPE) == 0;
        });
        r.output = allowed ? R"({"access":true})" : R"({"access":false})";
      }
      return r;
    };
  }
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::writeText(tmp.path("shadow"), "root:$1$x$y:19000:0:99999:7:::\n");
    env.call = bus.call();
    env.shadowPath = tmp.path("shadow");
    env.clock = [] { return int64_t{1700000000}; };
  }
  testutil::TempDir tmp;
  FakeBus bus;
  SessionEnv env;
};

TEST_F(SessionTest, MessagesHaveKeysInAscendingOrder) {
  EXPECT_EQ(loginMessage("root", "p\"w"), R"({"password":"p\"w","username":"root"})");
  EXPECT_EQ(configLoginMessage("root", "pw"),
            R"({"password":"pw","timeout":43200,"username":"root"})");
  EXPECT_EQ(destroyMessage("ab"), R"({"ubus_rpc_session":"ab"})");
}

TEST_F(SessionTest, CredentialCheckAsksForFullRightsAndEndsItsSession) {
  auto deadline = auth::Clock::now() + std::chrono::seconds(10);
  EXPECT_EQ(validateCredentials(env, deadline, "root", "pw"), std::nullopt);
  ASSERT_EQ(bus.calls.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(bus.calls[0].begin() + 1, bus.calls[0].end()),
            (std::vector<std::string>{"call", "session", "login",
                                      R"({"password":"pw","username":"root"})"}));
  EXPECT_EQ(std::vector<std::string>(bus.calls[1].begin() + 1, bus.calls[1].end()),
            (std::vector<std::string>{
                "call", "session", "access",
                R"({"function":"*","object":"*","scope":"ubus","ubus_rpc_session":"0123456789abcdef0123456789abcdef"})"}));
  for (const auto& d : bus.deadlines) EXPECT_EQ(d, deadline);
  EXPECT_EQ(bus.calls[4][3], "destroy");
  EXPECT_EQ(bus.calls[4][4], R"({"ubus_rpc_session":"0123456789abcdef0123456789abcdef"})");
}

// Accounts whose session grants less than everything are refused, with the
// session ended all the same.
TEST_F(SessionTest, NarrowAccountsLackFullRights) {
  const struct {
    const char* what;
    std::vector<Grant> grants;
  } narrow[] = {
      // list read 'unauthenticated', no write: what the app API's own ACL
      // and the session object grant everyone
      {"read-only login", {{"ubus", "session", "access"}, {"ubus", "session", "login"},
                           {"ubus", "orvane-app-api", "*"}}},
      // list read '*' without write: every group's read grants
      {"read everything", {{"ubus", "*", "*"}, {"uci", "*", "read"}}},
      {"every bus object, no configuration", {{"ubus", "*", "*"}}},
      {"one object's every method", {{"ubus", "uci", "*"}, {"uci", "*", "read"}, {"uci", "*", "write"}}},
      {"configs by prefix", {{"ubus", "*", "*"}, {"uci", "network*", "read"}, {"uci", "network*", "write"}}},
  };
  for (const auto& c : narrow) {
    bus.grants = c.grants;
    bus.calls.clear();
    EXPECT_EQ(validateCredentials(env, std::nullopt, "guest", "pw"), auth::kNotFullRights) << c.what;
    EXPECT_EQ(bus.calls.back()[3], "destroy") << c.what;
  }
  bus.grants = kRootGrants;
  bus.accessExit = 4;  // no answer: refused, and not taken for narrow rights
  bus.calls.clear();
  EXPECT_EQ(validateCredentials(env, std::nullopt, "root", "pw"),
            "no verdict: no answer to the access check of ubus");
  EXPECT_EQ(bus.calls.back()[3], "destroy");
}

TEST_F(SessionTest, CredentialCheckFailures) {
  EXPECT_EQ(validateCredentials(env, std::nullopt, "", "pw"), "empty credentials");
  EXPECT_EQ(validateCredentials(env, std::nullopt, "root", ""), "empty credentials");
  bus.loginErr = "Command failed: ubus call session login (Permission denied)";
  EXPECT_EQ(validateCredentials(env, std::nullopt, "root", "bad"), bus.loginErr);
  bus.loginErr = "Command failed: ubus call session login (Request timed out)";
  bus.loginTimesOut = true;  // cut at the deadline: no verdict on the password
  EXPECT_TRUE(validateCredentials(env, std::nullopt, "root", "pw")->starts_with("no verdict: "));
  bus.loginTimesOut = false;
  bus.loginErr.clear();
  for (const char* reply : {"", "{}", R"({"ubus_rpc_session":""})", R"({"ubus_rpc_session":5})", "[]"}) {
    bus.loginReply = reply;
    EXPECT_EQ(validateCredentials(env, std::nullopt, "root", "pw"), "login rejected") << reply;
  }
  testutil::writeText(env.shadowPath, "root::19000:0:99999:7:::\n");
  size_t before = bus.calls.size();
  EXPECT_EQ(validateCredentials(env, std::nullopt, "root", "pw"), "router password not set");
  EXPECT_EQ(bus.calls.size(), before);  // never asked the bus
}

TEST_F(SessionTest, ShadowFile) {
  EXPECT_TRUE(rootPasswordSet(env.shadowPath));
  EXPECT_TRUE(rootPasswordSet(tmp.path("missing")));  // unreadable: assumed set
  // A readable file without a root line counts as no password set, unlike the missing file above.
  testutil::writeText(env.shadowPath, "daemon:*:0\n");
  EXPECT_FALSE(rootPasswordSet(env.shadowPath));
}

TEST_F(SessionTest, ConfigSessionAndDestroy) {
  auto cs = openConfigSession(env, std::nullopt, "root", "pw");
  ASSERT_FALSE(cs.err);
  EXPECT_EQ(cs.sid, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(cs.expires, 1700000000 + 43200);
  EXPECT_EQ(bus.calls[0][4], R"({"password":"pw","timeout":43200,"username":"root"})");
  bus.loginReply = "{}";
  EXPECT_EQ(openConfigSession(env, std::nullopt, "root", "pw").err, "config session rejected");

  bus.calls.clear();
  bus.deadlines.clear();
  EXPECT_EQ(destroySession(env, std::nullopt, ""), std::nullopt);
  EXPECT_TRUE(bus.calls.empty());
  EXPECT_EQ(destroySession(env, std::nullopt, "ab"), std::nullopt);
  ASSERT_EQ(bus.calls.size(), 1u);
  EXPECT_TRUE(bus.deadlines[0]);  // still bounded without a deadline
}

TEST_F(SessionTest, DeviceConfigSID) {
  store::Store st{.Dir = tmp.path("state")};
  const int64_t now = 1700000000;
  EXPECT_EQ(deviceConfigSID(st, "a", now), "");  // no state yet
  st.Update([&](store::State& s) -> std::optional<std::string> {
    auto add = [&](const char* id, const char* sid, int64_t exp) {
      store::Device d;
      d.ID = id;
      d.ConfigSID = sid;
      d.ConfigSIDExp = exp;
      s.Devices.push_back(d);
    };
    // A stored session close to its end is not handed out: 59 seconds left is too few and 61 is
    // enough. An expiry of 0 does not count as expired, so s3 is still returned.
    add("short", "s1", now + 59);
    add("long", "s2", now + 61);
    add("noexp", "s3", 0);
    add("none", "", now + 1000);
    return std::nullopt;
  });
  EXPECT_EQ(deviceConfigSID(st, "short", now), "");
  EXPECT_EQ(deviceConfigSID(st, "long", now), "s2");
  EXPECT_EQ(deviceConfigSID(st, "noexp", now), "s3");
  EXPECT_EQ(deviceConfigSID(st, "none", now), "");
  EXPECT_EQ(deviceConfigSID(st, "other", now), "");
  // A state file that cannot be parsed gives an empty id, the same answer as for an unknown
  // device.
  testutil::writeText(st.path("state.json"), "{");
  EXPECT_EQ(deviceConfigSID(st, "long", now), "");
}

}  // namespace
}  // namespace orvapi
