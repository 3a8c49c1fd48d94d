/*
 * Sends method names and JSON argument text through parseArgs, dispatch and encodeReply in one
 * process, then compares the reply as text or as parsed JSON. The fixture replaces the command
 * runner and the bus with lambdas and points the host, shadow, state and rate limit paths into a
 * temporary directory. Those lambdas read fixture fields when called, so a test can change a field
 * between two calls. The call limit and method list tests need no environment and run without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "audit/audit.h"
#include "entry.h"
#include "testutil.h"

namespace orvapi {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  // Root starts with a non-empty password field in the shadow file; the info test later empties
  // that field to flip password_set. The audit sink is set by a free function and so outlives the
  // fixture, which is why TearDown clears it.
  void SetUp() override {
    testutil::writeText(tmp.path("shadow"), "root:$1$x$y:19000:0:99999:7:::\n");
    env.stateDir = tmp.path("state");
    env.rateLimitPath = tmp.path("run/ratelimit.json");
    env.shadowPath = tmp.path("shadow");
    env.host = hostinfo::Paths{.model = tmp.path("model"), .orvaneRelease = tmp.path("r1"),
                               .openwrtRelease = tmp.path("r2"), .osRelease = tmp.path("k")};
    // The argument vector is stored before the throw, so a run that faults still shows up in runs.
    // Only uci gets output; other commands exit 0 with empty text.
    env.run = [this](const std::vector<std::string>& argv, const orv::proc::Options&) {
      runs.push_back(argv);
      if (throwOnRun) throw std::runtime_error("runner exploded");
      orv::proc::Result r;
      r.outcome = orv::proc::Outcome::Exited;
      r.exitCode = 0;
      if (argv[0] == "uci") r.output = uciShow;
      return r;
    };
    // Grants the login and the access check whatever the credentials are. Other bus methods get a
    // default Result.
    env.bus = [](bus::Deadline, const std::string&, const std::string& method, const std::string&) {
      bus::Result r;
      if (method == "login")
        r.output = R"({"ubus_rpc_session":"00112233445566778899aabbccddeeff","expires":43200})";
      else if (method == "access")
        r.output = R"({"access":true})";
      return r;
    };
    audit::setSink([](const std::string&) {});
  }
  void TearDown() override { audit::setSink(nullptr); }

  // Drops the last character of the encoded line, so the expected literals carry no line ending.
  std::string call(const std::string& method, const std::string& args) {
    std::string line = encodeReply(dispatch(method, parseArgs(args), env));
    return line.substr(0, line.size() - 1);
  }
  // For replies whose values change from run to run, such as tokens and timestamps, where a
  // whole-text comparison would not hold.
  Value callJSON(const std::string& method, const std::string& args) {
    return *orv::json::parse(call(method, args));
  }

  testutil::TempDir tmp;
  Env env;
  std::vector<std::vector<std::string>> runs;
  std::string uciShow = "orvane-app-api.main.daemon_url='http://127.0.0.1:1/api/v1/status'\n";
  bool throwOnRun = false;
};

// Method names are case sensitive: INFO is refused although info exists. The single uci run shows
// that settings are loaded even for a name that is not served.
TEST_F(DispatchTest, UnknownMethodsStillReadSettings) {
  EXPECT_EQ(call("INFO", "{}"),
            R"({"api":1,"error":{"code":"bad_request","detail":"INFO","message":"unknown method"},"ok":false})");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][0], "uci");
  // every listed method is served
  Value all = methodList();
  for (auto it = all.begin(); it != all.end(); ++it) {
    Value r = callJSON(it.key(), "{}");
    // With empty arguments most methods may still fail, for instance on the token, so just the
    // unknown method message counts as a miss.
    EXPECT_TRUE(r["ok"] == true || r["error"]["message"] != "unknown method") << it.key();
  }
}

// A missing token, one of the wrong type and a malformed one must give the same reply, byte for
// byte.
TEST_F(DispatchTest, TokenGate) {
  for (const char* args : {"{}", R"({"access_token":5})", R"({"access_token":"a.b.c"})"})
    EXPECT_EQ(call("status", args),
              R"({"api":1,"error":{"code":"token_invalid","message":"invalid access token"},"ok":false})")
        << args;
}

TEST_F(DispatchTest, InfoNeedsNoToken) {
  testutil::writeText(env.host.model, "Acme R1\n");
  auto v = callJSON("info", "{}");
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["model"], "Acme R1");
  EXPECT_EQ(v["password_set"], true);
  EXPECT_EQ(v["auth"], Value::array({"password"}));
  EXPECT_EQ(v["features"].size(), 8u);
  for (const char* k : {"name", "release", "kernel", "ts"}) EXPECT_TRUE(v.contains(k)) << k;
  // An empty second field means root has no password. The same env is used again, so the file has
  // to be read on each info call.
  testutil::writeText(env.shadowPath, "root::0:0:99999:7:::\n");
  EXPECT_EQ(callJSON("info", "{}")["password_set"], false);
}

// The steps depend on each other: login creates the device row, the middle calls use its access
// token, and logout removes the row that the last call looks for.
TEST_F(DispatchTest, SessionRows) {
  auto login = callJSON("login", R"({"username":"root","password":"pw","device_name":"t"})");
  ASSERT_EQ(login["ok"], true) << login.dump();
  std::string access = login["access_token"], id = login["device_id"];
  // Left without its closing brace on purpose, so that each call can end the object or add fields
  // first.
  std::string tok = R"({"access_token":")" + access + "\"";

  auto devices = callJSON("devices", tok + "}");
  ASSERT_EQ(devices["devices"].size(), 1u);
  EXPECT_EQ(devices["devices"][0]["current"], true);

  EXPECT_EQ(call("revoke", tok + "}"),
            R"({"api":1,"error":{"code":"bad_request","message":"device_id required"},"ok":false})");

  // The token is accepted here; the error comes from fetching the daemon address that uciShow
  // supplies.
  auto status = callJSON("status", tok + "}");
  EXPECT_EQ(status["error"]["code"], "data_unavailable");
  EXPECT_EQ(status["error"]["message"], "daemon snapshot unavailable");
  EXPECT_TRUE(status["error"]["detail"].get<std::string>().starts_with("Get \"http://127.0.0.1:1/"));

  // logout needs only the device id and its refresh token
  EXPECT_EQ(call("logout", R"({"device_id":")" + id + R"(","refresh_token":")" +
                               login["refresh_token"].get<std::string>() + "\"}"),
            R"({"api":1,"ok":true})");
  // The access token text has not changed since it last worked. It is refused now because its
  // device row is gone.
  EXPECT_EQ(callJSON("devices", tok + "}")["error"]["message"], "device unknown");
}

// The exception leaves the runner and must end as an ordinary reply, with its what() text as the
// detail.
TEST_F(DispatchTest, FaultBecomesInternalError) {
  throwOnRun = true;
  EXPECT_EQ(call("info", "{}"),
            R"({"api":1,"error":{"code":"internal","detail":"runner exploded","message":"internal error"},"ok":false})");
}

// The limit depends on the action argument as well as the method. An action that is not a string
// falls back to 10 instead of throwing.
TEST(Dispatch, CallLimits) {
  EXPECT_EQ(callLimit("action", parseArgs(R"({"action":"packages.upgrade"})")).count(), 52);
  EXPECT_EQ(callLimit("action", parseArgs(R"({"action":"service.restart"})")).count(), 10);
  EXPECT_EQ(callLimit("action", parseArgs(R"({"action":5})")).count(), 10);
  EXPECT_EQ(callLimit("packages", parseArgs("{}")).count(), 22);
  EXPECT_EQ(callLimit("status", parseArgs("{}")).count(), 10);
}

TEST(Dispatch, MethodList) {
  Value l = methodList();
  EXPECT_EQ(l.size(), 20u);
  EXPECT_EQ(l["info"], Value::object());
  EXPECT_EQ(l["config.apply"],
            *orv::json::parse(R"({"access_token":"string","rollback":"Boolean","timeout":"Integer"})"));
  EXPECT_EQ(l["action"]["args"], Value::object());
  for (auto it = l.begin(); it != l.end(); ++it) {
    bool open = it.key() == "info" || it.key() == "login" || it.key() == "refresh" ||
                it.key() == "logout";
    // The four open methods must not declare access_token, and each other method must, so a new
    // method without a token has to be added to this list.
    EXPECT_EQ(it.value().contains("access_token"), !open) << it.key();
  }
}

}  // namespace
}  // namespace orvapi
