// The app API's bus calls through the command line: what it runs and what
// is kept of its output. (The socket client has tests of its own in common/.)
#include <gtest/gtest.h>

#include "bus/bus.h"

namespace orvapi::bus {
namespace {

using Strings = std::vector<std::string>;

TEST(BusCommandLine, TheEchoedMessageNeverShows) {
  const std::string msg = R"({"password":"Sup3r$ecret!","username":"root"})";
  Strings ran;
  orv::proc::Options seen;
  orv::proc::Result res;
  auto run = [&](const Strings& argv, const orv::proc::Options& o) {
    ran = argv;
    seen = o;
    return res;
  };
  res.outcome = orv::proc::Outcome::Exited;
  res.exitCode = 0;
  res.output = "{\n\t\"ok\": true\n}\n";
  auto deadline = orv::proc::Clock::now() + std::chrono::seconds(4);
  Result r = commandLineCall(run, deadline, "session", "login", msg);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.output, res.output);
  EXPECT_EQ(Strings(ran.begin() + 1, ran.end()), (Strings{"call", "session", "login", msg}));
  EXPECT_EQ(seen.deadline, deadline);
  EXPECT_EQ(seen.capture, orv::proc::Capture::Separate);

  res.exitCode = 250;
  res.output.clear();
  res.errOutput = "Command failed: ubus call session login " + msg + " (Permission denied)\n";
  r = commandLineCall(run, deadline, "session", "login", msg);
  EXPECT_EQ(r.err, "Command failed: ubus call session login (Permission denied)");

  // Nothing printed: why the run failed; no message: no argument.
  res.outcome = orv::proc::Outcome::TimedOut;
  res.errOutput.clear();
  r = commandLineCall(run, std::nullopt, "system", "reboot", "");
  EXPECT_EQ(r.err, "timed out");
  EXPECT_EQ(Strings(ran.begin() + 1, ran.end()), (Strings{"call", "system", "reboot"}));
  ASSERT_TRUE(seen.deadline);
  EXPECT_LE(*seen.deadline, orv::proc::Clock::now() + kDefaultLimit);
}

TEST(BusCommandLine, DropEchoedArgument) {
  EXPECT_EQ(dropEchoedArgument("a {x} b {x}", "{x}"), "a b");
  EXPECT_EQ(dropEchoedArgument("{x} tail", "{x}"), " tail");
  EXPECT_EQ(dropEchoedArgument("kept", ""), "kept");
}

}  // namespace
}  // namespace orvapi::bus
