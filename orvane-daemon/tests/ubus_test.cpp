/*
 * Checks the ubus call wrappers and the parsers for their JSON replies without a running ubus. The
 * call tests put a FakeRunner behind both Env.run and Env.bus, so a call ends as a space-joined
 * command looked up in byCommand and recorded in calls. The parser tests pass literal JSON and pin
 * down which replies give a value.
 */
#include "collect/ubus.h"

#include <gtest/gtest.h>

#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using testing::FakeRunner;

TEST(UbusCall, RunsUbusDirectlyWithItsLimit) {
  FakeRunner f;
  f.byCommand["ubus call system board"] = FakeRunner::ok("{}");
  f.byCommand["ubus call tarvex info {\"a\":1}"] = FakeRunner::ok("{\"x\":1}");
  Env e;
  // Assigned before e.bus, which is built from it; the other way round the bus would get an empty
  // runner.
  e.run = f.runner();
  e.bus = testing::busOverRunner(e.run);
  EXPECT_EQ(ubusCall("system", "board", e).value(), "{}");
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].opt.timeout, std::chrono::milliseconds(3000));
  EXPECT_EQ(f.calls[0].opt.capture, orv::proc::Capture::Stdout);

  EXPECT_EQ(ubusCallTimeout(std::chrono::milliseconds(700), "tarvex", "info", "{\"a\":1}", e).value(),
            "{\"x\":1}");
  EXPECT_EQ(f.calls[1].opt.timeout, std::chrono::milliseconds(700));
}

TEST(UbusCall, ErrorNamesObjectMethodAndCause) {
  FakeRunner f;
  f.byCommand["ubus call service list"] = FakeRunner::exit(4);
  f.byCommand["ubus call system board"] = FakeRunner::timedOut();
  Env e;
  e.run = f.runner();
  e.bus = testing::busOverRunner(e.run);
  auto r = ubusCall("service", "list", e);
  ASSERT_FALSE(r);
  // rfind with position 0 is a prefix test, so the wording of the cause after the colon stays
  // free.
  EXPECT_EQ(r.error().rfind("ubus service list: ", 0), 0u) << r.error();
  EXPECT_FALSE(ubusCall("system", "board", e));
}

TEST(ServiceStates, RunningInstancesOnly) {
  // No value means the reply was not understood; an empty set means it was, and nothing runs. One
  // running instance is enough: dnsmasq counts through b although a is stopped. Missing or null
  // instances are tolerated, but a wrongly typed field rejects the whole reply.
  struct Case {
    const char* reply;
    std::optional<std::set<std::string>> want;
  } cases[] = {
      {R"({"dnsmasq":{"instances":{"a":{"running":false},"b":{"running":true}}},
          "odhcpd":{"instances":{"x":{"running":false}}},"firewall":{},"uhttpd":{"instances":null}})",
       std::set<std::string>{"dnsmasq"}},
      {"{}", std::set<std::string>{}},
      {"", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"a":{"instances":"up"}})", std::nullopt},
      {R"({"a":{"instances":{"i":{"running":"yes"}}}})", std::nullopt},
      {R"({"a":7})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseServiceStates(c.reply), c.want) << c.reply;
}

TEST(ServiceStates, ErrorTexts) {
  FakeRunner f;
  Env e;
  e.run = f.runner();
  e.bus = testing::busOverRunner(e.run);
  // Nothing is scripted yet, so the fake answers as if the program could not be started.
  EXPECT_EQ(ubusServiceStates(e).error(), "services: ubus unavailable");
  f.byCommand["ubus call service list"] = FakeRunner::ok("{\"a\":[]}");
  EXPECT_EQ(ubusServiceStates(e).error(), "services: ubus output parse error");
}

TEST(WANProto, WanEntryFirstThenTheDevice) {
  const char* dump = R"({"interface":[
    {"interface":"lan","proto":"static","l3_device":"br-lan"},
    {"interface":"modem","proto":"none","l3_device":"wwan0"},
    {"interface":"mobile","proto":"qmi","l3_device":"wwan0"},
    {"interface":"wan","proto":"","l3_device":"eth1"},
    {"interface":"wan","proto":"pppoe","l3_device":"pppoe-wan"}]})";
  // The name wan beats the device match on wwan0, even though it comes last. Its first entry has
  // an empty proto and is passed over, so the second gives pppoe.
  EXPECT_EQ(parseWANProto(dump, "wwan0"), "pppoe");
  const char* noWan = R"({"interface":[
    {"interface":"modem","proto":"none","l3_device":"wwan0"},
    {"interface":"mobile","proto":"qmi","l3_device":"wwan0"}]})";
  // Both entries match the device; modem is skipped because its proto is none, leaving qmi.
  EXPECT_EQ(parseWANProto(noWan, "wwan0"), "qmi");
  EXPECT_EQ(parseWANProto(noWan, ""), "");
  EXPECT_EQ(parseWANProto(noWan, "eth9"), "");
  EXPECT_EQ(parseWANProto(R"({"interface":"x"})", "wwan0"), "");
  EXPECT_EQ(parseWANProto("garbage", "wwan0"), "");
}

TEST(BoardModel, ModelOrEmpty) {
  EXPECT_EQ(parseBoardModel(R"({"model":"Sim AX3000","board_name":"sim"})"), "Sim AX3000");
  EXPECT_EQ(parseBoardModel(R"({"model":5})"), "");
  EXPECT_EQ(parseBoardModel(""), "");
}

}  // namespace
}  // namespace orvd::collect
