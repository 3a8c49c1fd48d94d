#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "actions/executor.h"
#include "testutil.h"

namespace orvapi::actions {
namespace {

using Strings = std::vector<std::string>;
using testutil::writeText;

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Settings s;
    s.ServiceWhitelist = {"custom-vpn"};
    ex = New(s, orv::proc::defaultRunner(), nullptr, tmp.path("init.d"));
    script("dnsmasq", "echo \"dnsmasq $1\"; echo warn >&2");
    script("custom-vpn", "echo vpn $1");
  }

  void script(const std::string& name, const std::string& body, unsigned mode = 0755) {
    std::string p = tmp.path("init.d/" + name);
    writeText(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), mode);
  }

  // Flattens both outcomes into one string: an error as code|message|detail, a success as its
  // JSON. Without a deadline argument the executor gets none from the caller.
  std::string run(const std::string& action, const Args& args, Deadline ctx = std::nullopt) {
    auto r = ex.Do(ctx, action, args);
    if (!r.ok()) return r.err->Code + "|" + r.err->Message + "|" + r.err->Detail;
    return r.value.dump();
  }

  testutil::TempDir tmp;
  Executor ex;
};

TEST_F(ActionsTest, ServiceScriptRunsWithTheVerb) {
  // The error output follows the standard output in the same "stdout" field. The second call shows
  // that an argument the action does not use is ignored.
  EXPECT_EQ(run("service.restart", {{"name", "dnsmasq"}}),
            R"({"action":"service.restart","result":{"stdout":"dnsmasq restart\nwarn\n"}})");
  EXPECT_EQ(run("service.stop", {{"name", "custom-vpn"}, {"id", "ignored"}}),
            R"({"action":"service.stop","result":{"stdout":"vpn stop\n"}})");
}

TEST_F(ActionsTest, Refusals) {
  struct Case {
    const char* action;
    Args args;
    std::string want;
  };
  // "not allowed" stands for a name that is malformed or not on the list, "not installed" for a
  // listed one without a script: tailscale is built in, but the fixture writes no script for it.
  // Names with slashes or a leading dash, and ids such as "-rf", must be refused before they
  // become a path or a command option.
  const Case cases[] = {
      {"service.start", {{"name", "Dnsmasq"}}, "forbidden_action|service not allowed|Dnsmasq"},
      {"service.start", {{"name", "../dnsmasq"}}, "forbidden_action|service not allowed|../dnsmasq"},
      {"service.start", {{"name", "dns/masq"}}, "forbidden_action|service not allowed|dns/masq"},
      {"service.start", {{"name", std::string(33, 'a')}}, "forbidden_action|service not allowed|" + std::string(33, 'a')},
      {"service.start", {{"name", "dropbear"}}, "forbidden_action|service not allowed|dropbear"},
      {"service.start", {{"name", "-dnsmasq"}}, "forbidden_action|service not allowed|-dnsmasq"},
      {"service.start", {}, "forbidden_action|service not allowed|"},
      {"service.start", {{"name", "tailscale"}}, "forbidden_action|service not installed|tailscale"},
      {"docker.container.stop", {{"id", "-rf"}}, "forbidden_action|invalid container id|-rf"},
      {"docker.container.stop", {{"id", "web 1"}}, "forbidden_action|invalid container id|web 1"},
      {"docker.container.stop", {{"id", "web;reboot"}}, "forbidden_action|invalid container id|web;reboot"},
      {"docker.container.stop", {}, "forbidden_action|invalid container id|"},
      {"service.reload", {{"name", "dnsmasq"}}, "forbidden_action|unknown action|service.reload"},
      {"docker.container.rm", {{"id", "web"}}, "forbidden_action|unknown action|docker.container.rm"},
      {"system.reboot.now", {}, "forbidden_action|unknown action|system.reboot.now"},
      {"", {}, "forbidden_action|unknown action|"},
  };
  // A directory is not a script either.
  std::filesystem::create_directories(tmp.path("init.d/bandix"));
  for (const auto& c : cases) EXPECT_EQ(run(c.action, c.args), c.want) << c.action;
  // bandix is a built-in service, so the name passes and the refusal comes from the directory in
  // place of its script.
  EXPECT_EQ(run("service.start", {{"name", "bandix"}}), "forbidden_action|service not installed|bandix");
}

TEST_F(ActionsTest, FailuresAndOutput) {
  // Without the execute bit the file still counts as installed, so the error is a failed action
  // and not a forbidden one.
  script("zerotier", "echo never", 0644);
  EXPECT_EQ(run("service.start", {{"name", "zerotier"}}),
            "action_failed|action failed|executable not found: " + tmp.path("init.d/zerotier"));
  script("openclash", "echo 'config broken' >&2; exit 2");
  EXPECT_EQ(run("service.start", {{"name", "openclash"}}), "action_failed|action failed|config broken\n");
  // A script that fails silently leaves no error text, so the detail falls back to the exit
  // status.
  script("openclash", "exit 3");
  EXPECT_EQ(run("service.start", {{"name", "openclash"}}), "action_failed|action failed|exit status 3");
  // Prints 5000 times the letter x; the reply keeps the first 4096 and appends the truncation
  // mark.
  script("openclash", "head -c 5000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(run("service.start", {{"name", "openclash"}}),
            R"({"action":"service.start","result":{"stdout":")" + std::string(4096, 'x') +
                "\u2026(truncated)\"}}");
}

// A script that hangs is killed at the limit together with what it started.
TEST_F(ActionsTest, HungScriptKilledWithItsGroup) {
  const std::string pidFile = tmp.path("child.pid");
  // The script starts a background sleep, stores its process id and waits for it. Killing the
  // shell alone would leave the sleep running, which is what the test looks for.
  script("dockerd", "sleep 300 & echo $! >" + pidFile + "; wait");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run("service.restart", {{"name", "dockerd"}},
                orv::proc::Clock::now() + std::chrono::milliseconds(500)),
            "action_failed|action failed|timed out");
  // Far below the 300 s the script would take on its own.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  pid_t child = static_cast<pid_t>(std::stol(testutil::readText(pidFile)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Signal 0 delivers nothing and just tells whether the process exists. A killed process still
  // exists until it is reaped, hence the polling for up to 20 seconds instead of a single check.
  while (::kill(child, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::kill(child, 0), 0) << "child " << child << " outlived the script";
}

TEST_F(ActionsTest, ContainerAndRebootCommands) {
  Strings ran;
  ex.Run = [&](Deadline ctx, const std::string& program, const Strings& args, size_t) {
    EXPECT_TRUE(ctx && *ctx <= orv::proc::Clock::now() + std::chrono::seconds(5));
    ran = {program};
    ran.insert(ran.end(), args.begin(), args.end());
    return exec::RunOut{.output = "web-1\n", .err = {}};
  };
  ex.Bus = [&](bus::Deadline ctx, const std::string& object, const std::string& method,
               const std::string& message) {
    EXPECT_TRUE(ctx && *ctx <= orv::proc::Clock::now() + std::chrono::seconds(5));
    ran = {"bus", object, method, message};
    return bus::Result{.output = "", .err = {}};
  };
  EXPECT_EQ(run("docker.container.stop", {{"id", "web-1"}}),
            R"({"action":"docker.container.stop","result":{"stdout":"web-1\n"}})");
  EXPECT_EQ(ran, (Strings{"docker", "container", "stop", "web-1"}));
  run("docker.container.restart", {{"id", "0123abcdef"}});
  EXPECT_EQ(ran, (Strings{"docker", "container", "restart", "0123abcdef"}));
  EXPECT_EQ(run("system.reboot", {{"name", "ignored"}}),
            R"({"action":"system.reboot","result":{"stdout":""}})");
  EXPECT_EQ(ran, (Strings{"bus", "system", "reboot", ""}));
  ex.Bus = [](bus::Deadline, const std::string&, const std::string&, const std::string&) {
    return bus::Result{.output = "", .err = "Command failed: ubus call system reboot (Permission denied)"};
  };
  EXPECT_EQ(run("system.reboot", {}),
            "action_failed|action failed|Command failed: ubus call system reboot (Permission denied)\n");
}

TEST(ActionServices, BuiltinThenWhitelisted) {
  config::Settings s;
  s.ServiceWhitelist = {"wg0", "adblock"};
  Executor ex = New(s, orv::proc::defaultRunner(), nullptr);
  EXPECT_EQ(ex.InitDir, "/etc/init.d");
  EXPECT_EQ(ex.Services, (Strings{"openclash", "dockerd", "dnsmasq", "orvane-daemon", "tailscale",
                                  "zerotier", "bandix", "wg0", "adblock"}));
}

}  // namespace
}  // namespace orvapi::actions
