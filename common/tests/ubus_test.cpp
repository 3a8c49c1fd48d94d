// The bus client against the real bus daemon on a socket of the test's own,
// with the test object of ubus_provider, checked against what the platform's
// `ubus` command line prints for the same calls.
#include <orv/proc.h>
#include <orv/ubus.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using orv::ubus::Client;
using orv::ubus::Clock;
using orv::ubus::Fail;
using orv::ubus::Reply;

const std::string kRoot = ORV_UL_ROOT;

std::vector<std::string> libEnv() { return {"LD_LIBRARY_PATH=" + kRoot + "/usr/lib"}; }

// A background process of the test, killed when it goes.
struct Child {
  pid_t pid = -1;
  explicit Child(const std::vector<std::string>& argv) {
    pid = ::fork();
    if (pid == 0) {
      ::setenv("LD_LIBRARY_PATH", (kRoot + "/usr/lib").c_str(), 1);
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
  }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { stop(); }
};

class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-ubus-XXXXXX";
    dir = ::mkdtemp(tmpl);
    sock = dir + "/ubus.sock";
    start();
    client = std::make_unique<Client>(sock);
  }
  void TearDown() override {
    provider.reset();
    ubusd.reset();
    std::filesystem::remove_all(dir);
  }

  // ubusd and the test object, ready when a call to it answers.
  void start() {
    std::filesystem::remove(sock);
    ubusd = std::make_unique<Child>(std::vector<std::string>{kRoot + "/usr/sbin/ubusd", "-s", sock});
    provider.reset();
    for (auto until = Clock::now() + 20s; Clock::now() < until;) {
      if (!provider && std::filesystem::exists(sock))
        provider = std::make_unique<Child>(std::vector<std::string>{ORV_UBUS_PROVIDER, sock});
      Client c(sock);
      if (provider && c.call("orvtest", "echo", "{}", Clock::now() + 2s).ok()) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "bus did not come up";
  }

  Reply call(const std::string& method, const std::string& msg = "{}",
             std::chrono::milliseconds limit = 10s) {
    return client->call("orvtest", method, msg, Clock::now() + limit);
  }

  // The command line's run of the same call: stdout, stderr.
  orv::proc::Result cli(const std::string& object, const std::string& method,
                        const std::string& msg) {
    orv::proc::Options opt;
    opt.capture = orv::proc::Capture::Separate;
    opt.timeout = 20s;
    opt.env = libEnv();
    return orv::proc::run({kRoot + "/usr/bin/ubus", "-s", sock, "call", object, method, msg}, opt);
  }

  std::string dir, sock;
  std::unique_ptr<Child> ubusd, provider;
  std::unique_ptr<Client> client;
};

TEST_F(Bus, RepliesPrintAsTheCommandLinePrintsThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"typed", "{}"},
      {"echo", R"({"b":true,"n":null,"small":-5,"big":12345678901,"neg":-12345678901,)"
               R"("d":0.1,"s":"a\u00e9\n\"","arr":[1,"x",[],{}],"t":{"z":1,"a":2}})"},
      {"echo", "{}"},
      {"deep", R"({"levels":20})"},
  };
  for (const auto& [method, msg] : cases) {
    SCOPED_TRACE(method + " " + msg);
    Reply r = call(method, msg);
    auto want = cli("orvtest", method, msg);
    ASSERT_TRUE(want.ok()) << want.describe() << want.errOutput;
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.json, want.output);
  }
}

TEST_F(Bus, StatusCodesGiveTheCommandLineWords) {
  for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 42}) {
    SCOPED_TRACE(code);
    std::string msg = "{\"code\":" + std::to_string(code) + "}";
    Reply r = call("status", msg);
    EXPECT_EQ(r.fail, Fail::Status);
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(r.json, "");
    auto want = cli("orvtest", "status", msg);
    // The command line's line names the arguments too; ours leaves them out.
    std::string text = orv::ubus::statusText(code);
    // (After status 2 it goes on to print its usage.)
    std::string line = want.errOutput.substr(0, want.errOutput.find('\n') + 1);
    EXPECT_EQ(line, "Command failed: ubus call orvtest status " + msg + " (" + text + ")\n");
    EXPECT_EQ(r.error, "Command failed: ubus call orvtest status (" + text + ")");
  }
  // An object or method that is not there.
  Reply r = client->call("nosuch", "x", "{}", Clock::now() + 10s);
  EXPECT_EQ(r.status, orv::ubus::kNotFound);
  EXPECT_EQ(r.error, "Command failed: Not found");
  EXPECT_EQ(cli("nosuch", "x", "{}").errOutput, "Command failed: Not found\n");
  r = call("nosuch");
  EXPECT_EQ(r.status, orv::ubus::kMethodNotFound);
  EXPECT_EQ(r.error, "Command failed: ubus call orvtest nosuch (Method not found)");
  // A message that is no JSON object never leaves.
  for (const char* bad : {"[1]", "{", "\"s\"", "{\"a\":\"x\\u0000y\"}"}) {
    r = call("echo", bad);
    EXPECT_EQ(r.fail, Fail::BadArgs) << bad;
    EXPECT_EQ(r.error, "Command failed: ubus call orvtest echo (Parsing message data failed)");
  }
  EXPECT_TRUE(call("echo").ok());
}

TEST_F(Bus, AHungObjectIsCutAtTheDeadlineAndTheNextCallWorks) {
  auto t0 = Clock::now();
  Reply r = call("hang", "{}", 300ms);
  auto took = Clock::now() - t0;
  EXPECT_EQ(r.fail, Fail::Timeout);
  EXPECT_EQ(r.status, orv::ubus::kTimeout);
  EXPECT_EQ(r.error, "Command failed: ubus call orvtest hang (Request timed out)");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  r = call("echo", R"({"after":1})");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.json, "{\n\t\"after\": 1\n}\n");
}

TEST_F(Bus, RepliesBeyondTheLimitsAreRefused) {
  client = std::make_unique<Client>(sock, orv::ubus::Limits{.replyBytes = 4096, .depth = 8});
  struct Case {
    std::string method, msg;
    Fail fail;
    const char* cause;
  } cases[] = {
      {"big", R"({"bytes":100})", Fail::None, ""},
      {"big", R"({"bytes":5000})", Fail::TooLarge, "Reply too large"},
      {"big", R"({"bytes":500000})", Fail::TooLarge, "Reply too large"},
      {"deep", R"({"levels":7})", Fail::None, ""},
      {"deep", R"({"levels":9})", Fail::TooDeep, "Reply too deep"},
      {"deep", R"({"levels":200})", Fail::TooDeep, "Reply too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.msg);
    Reply r = call(c.method, c.msg);
    EXPECT_EQ(r.fail, c.fail);
    if (c.fail != Fail::None) {
      EXPECT_EQ(r.json, "");
      EXPECT_EQ(r.error, "Command failed: ubus call orvtest " + c.method + " (" + c.cause + ")");
    }
    EXPECT_TRUE(call("echo").ok());  // the connection is whole again
  }
}

TEST_F(Bus, AnObjectThatRegistersAnewOrGoesIsLookedUpAgain) {
  ASSERT_TRUE(call("echo").ok());  // its id is kept from here on
  // The provider starts again on the same daemon: the object's id changes.
  provider->stop();
  provider = std::make_unique<Child>(std::vector<std::string>{ORV_UBUS_PROVIDER, sock});
  for (auto until = Clock::now() + 20s; Clock::now() < until;) {
    if (Client(sock).call("orvtest", "echo", "{}", Clock::now() + 2s).ok()) break;
    std::this_thread::sleep_for(20ms);
  }
  Reply r = call("echo", R"({"anew":1})");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.json, "{\n\t\"anew\": 1\n}\n");
  // A method's own Not found stays that (the id did not change).
  r = call("status", R"({"code":4})");
  EXPECT_EQ(r.error, "Command failed: ubus call orvtest status (Not found)");
  EXPECT_TRUE(call("echo").ok());
  // Gone: as the command line says it for an object that is not there.
  provider->stop();
  r = call("echo");
  EXPECT_EQ(r.status, orv::ubus::kNotFound);
  EXPECT_EQ(r.error, "Command failed: Not found");
}

TEST_F(Bus, NoDaemonADaemonThatRestartsOrHangs) {
  Client none(dir + "/absent.sock");
  Reply r = none.call("orvtest", "echo", "{}", Clock::now() + 5s);
  EXPECT_EQ(r.fail, Fail::Connect);
  EXPECT_EQ(r.status, orv::ubus::kConnectionFailed);
  EXPECT_EQ(r.error.rfind("Failed to connect to ubus", 0), 0u) << r.error;

  ASSERT_TRUE(call("echo").ok());
  // Restarted between calls: the same client reconnects.
  start();
  r = call("echo", R"({"again":true})");
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.json, "{\n\t\"again\": true\n}\n");

  // Gone in the middle of a call: said at once, not at the deadline.
  std::thread killer([&] {
    std::this_thread::sleep_for(200ms);
    ubusd->stop();
  });
  auto t0 = Clock::now();
  r = call("hang", "{}", 60s);
  killer.join();
  EXPECT_EQ(r.fail, Fail::Lost);
  EXPECT_EQ(r.error, "Command failed: ubus call orvtest hang (Connection lost)");
  EXPECT_LT(Clock::now() - t0, 30s);
  r = call("echo");
  EXPECT_EQ(r.fail, Fail::Connect);

  // A daemon that has stopped answering: the deadline holds at every step.
  start();
  ::kill(ubusd->pid, SIGSTOP);
  Client fresh(sock);
  t0 = Clock::now();
  r = fresh.call("orvtest", "echo", "{}", Clock::now() + 300ms);
  EXPECT_EQ(r.fail, Fail::Timeout);
  EXPECT_EQ(r.error, "Command failed: Request timed out");
  EXPECT_LT(Clock::now() - t0, 10s);
  ::kill(ubusd->pid, SIGCONT);
}

}  // namespace
