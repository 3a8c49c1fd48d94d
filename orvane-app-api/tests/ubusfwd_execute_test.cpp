#include <gtest/gtest.h>

#include "audit/audit.h"
#include "ubusfwd/manager.h"

namespace orvapi::ubusfwd {
namespace {

using Strings = std::vector<std::string>;

// The line with its dur_ms value replaced by N.
std::string withoutDuration(std::string line) {
  size_t at = line.find("dur_ms=");
  if (at == std::string::npos) return line;
  // Skips the seven characters of "dur_ms=".
  at += 7;
  size_t end = line.find_first_not_of("0123456789", at);
  // Without digits the line stays as it is, so a missing or negative duration fails the comparison
  // instead of being masked.
  if (end == at) return line;
  return line.replace(at, (end == std::string::npos ? line.size() : end) - at, "N");
}

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audit::setSink([this](const std::string& line) { lines.push_back(line); });
    m.ModemSections = [] { return Result<Strings>{.value = {"modem1"}, .err = std::nullopt}; };
    m.TTYPorts = [](const std::string&) {
      return Result<Strings>{.value = {"/dev/ttyUSB2"}, .err = std::nullopt};
    };
    m.Bus = [this](Deadline ctx, const std::string& object, const std::string& method,
                   const std::string& message) {
      deadline = ctx;
      Strings argv{"ubus", "call", object, method};
      if (!message.empty()) argv.push_back(message);
      runs.push_back(argv);
      return reply;
    };
  }
  void TearDown() override { audit::setSink(nullptr); }

  // The arguments after "ubus": call OBJECT METHOD [PAYLOAD].
  Strings lastCall() const {
    // Yields an empty list when nothing ran, so a comparison fails cleanly instead of reading past
    // the end of runs.
    if (runs.empty()) return {};
    return Strings(runs.back().begin() + 1, runs.back().end());
  }
  // Flattens both outcomes into one string: the JSON text on success, or code, message and detail
  // joined by bars. The caller's deadline is left empty.
  std::string result(const std::string& action, const Args& args) {
    auto r = m.Execute(std::nullopt, action, args);
    if (!r.ok()) {
      envelope::Error e = *r.err;
      return e.Code + "|" + e.Message + "|" + e.Detail;
    }
    return r.value.dump();
  }

  Manager m;
  bus::Result reply{.output = R"({"ok":true,"data":{"done":1}})", .err = {}};
  std::vector<Strings> runs;
  Deadline deadline;
  Strings lines;
};

TEST_F(ExecuteTest, PayloadForms) {
  struct Case {
    const char* action;
    Args args;
    Strings call;
  };
  const std::string s = "config_section";
  const Case cases[] = {
      {"bandix.whitelist_enabled", {{"enabled", "1"}},
       {"call", "orvane.bandix", "whitelist_enabled", R"({"data":{"enabled":1}})"}},
      {"bandix.limit_default_set", {{"wan_rx_rate_limit", "1000"}, {"wan_tx_rate_limit", "0"}},
       {"call", "orvane.bandix", "limit_default_set",
        R"({"data":{"wan_rx_rate_limit":1000,"wan_tx_rate_limit":0}})"}},
      {"bandix.whitelist_add", {{"mac", "AA:BB:CC:00:11:22"}},
       {"call", "orvane.bandix", "whitelist_add", R"({"mac":"aa:bb:cc:00:11:22"})"}},
      {"tarvex.set_traffic_reset_schedule",
       {{s, "modem1"}, {"enabled", "1"}, {"hour", "3"}, {"day", "0"}, {"reset_type", "daily"}},
       {"call", "tarvex", "set_traffic_reset_schedule",
        R"({"config_section":"modem1","day":0,"enabled":1,"hour":3,"reset_type":"daily"})"}},
      {"tarvex.set_network_prefer", {{s, "modem1"}, {"params", R"(["4G","5G"])"}},
       {"call", "tarvex", "set_network_prefer", R"({"config_section":"modem1","params":["4G","5G"]})"}},
      {"tarvex.send_at", {{s, "modem1"}, {"params", R"({"port":"/dev/ttyUSB2","at":"AT+CSQ<&>"})"}},
       {"call", "tarvex", "send_at",
        R"({"config_section":"modem1","params":{"at":"AT+CSQ\u003c\u0026\u003e","port":"/dev/ttyUSB2"}})"}},
      {"tarvex.sms_list", {{s, "modem1"}}, {"call", "tarvex.sms", "list", R"({"modem_id":"modem1"})"}},
      {"tarvex.sms_send", {{s, "modem1"}, {"recipient", "+15550100"}, {"content", "hi \"you\""}},
       {"call", "tarvex.sms", "send",
        R"({"content":"hi \"you\"","modem_id":"modem1","recipient":"+15550100"})"}},
      {"luci.set_password", {{"password", "n3w"}, {"username", "root"}},
       {"call", "luci", "setPassword", R"({"password":"n3w","username":"root"})"}},
      {"tarvex.tty_ports", {}, {"call", "tarvex", "get_tty_ports"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result(c.action, c.args), R"({"action":")" + std::string(c.action) +
                                            R"(","result":{"data":{"done":1}}})");
    EXPECT_EQ(lastCall(), c.call) << c.action;
  }
}

// Calls buildPayload directly with an entry that is not in the table, to reach loose values next
// to a section. They are gathered under "params", and that key is left out when there are none.
TEST_F(ExecuteTest, SectionParamsCollectsOtherValues) {
  forwardEntry e{.Name = "x", .Object = "o", .Method = "m", .payload = Payload::SectionParams,
                 .SectionKey = "modem_id", .Fields = {}};
  auto payload = [&](Vals v) { return *buildPayload(e, v).value; };
  EXPECT_EQ(payload({{"config_section", Val::Text("m1")}}), R"({"modem_id":"m1"})");
  EXPECT_EQ(payload({{"config_section", Val::Text("m1")}, {"b", Val::Number("2")},
                     {"a", Val::Text("x")}}),
            R"({"modem_id":"m1","params":{"a":"x","b":2}})");
  e.payload = Payload::None;
  // No payload is distinct from an empty object: the command then ends after the method name.
  EXPECT_FALSE(buildPayload(e, {}).value.has_value());
}

// "01" is within 0..1 and validation keeps its digits, but JSON has no numbers with leading zeros.
// Building the payload therefore fails, and it fails before any command is run.
TEST_F(ExecuteTest, LeadingZerosCannotBeSent) {
  EXPECT_EQ(result("bandix.whitelist_enabled", {{"enabled", "01"}}), "internal|marshal failed|");
  EXPECT_TRUE(runs.empty());
}

TEST_F(ExecuteTest, InvalidArgumentsRunNothing) {
  EXPECT_EQ(result("luci.set_password", {{"password", "bad\x01pw"}, {"username", "root"}}),
            "bad_request|invalid password|password");
  EXPECT_EQ(result("tarvex.nope", {}), "forbidden_action|unknown action|tarvex.nope");
  EXPECT_TRUE(runs.empty());
  // One line for two refusals: the rejected argument is audited, the unknown action is not.
  EXPECT_EQ(lines, Strings{"fwd action=luci.set_password fail reason=invalid"});
}

TEST_F(ExecuteTest, UpstreamReplies) {
  struct Case {
    bus::Result out;
    std::string want;
    std::string audit;  // after "fwd action=tarvex.dial "
  };
  const std::string t = "target=tarvex.modem_dial ";
  const std::string junk(300, 'x');
  const Case cases[] = {
      {{R"({"ok":true,"data":[1,"a"]})", ""}, R"({"action":"tarvex.dial","result":{"data":[1,"a"]}})", t + "ok dur_ms=N"},
      {{"{\n\t\"ok\": true\n}\n", ""}, R"({"action":"tarvex.dial","result":{"data":null}})", t + "ok dur_ms=N"},
      {{R"({"ok":false,"error":{"code":"bad_request","message":"no such band"}})", ""},
       "bad_request|no such band|", t + "fail dur_ms=N code=bad_request"},
      {{R"({"ok":false,"error":{"code":"data_unavailable","message":""}})", ""},
       "data_unavailable|upstream error|", t + "fail dur_ms=N code=data_unavailable"},
      {{R"({"ok":false,"error":{"code":"busy","message":"modem busy"}})", ""},
       "action_failed|modem busy|", t + "fail dur_ms=N code=action_failed"},
      {{R"({"ok":false,"error":{"code":"internal","message":7}})", ""},
       "action_failed|upstream error|", t + "fail dur_ms=N code=action_failed"},
      {{R"({"ok":false})", ""}, "action_failed|upstream error|", t + "fail dur_ms=N code=action_failed"},
      {{R"({"error":"sim not ready"})", ""}, "action_failed|sim not ready|", t + "fail dur_ms=N reason=upstream_error"},
      {{R"({"error":"","ports":["/dev/ttyUSB2"],"n":1.500000})", ""},
       R"({"action":"tarvex.dial","result":{"data":{"error":"","n":1.5,"ports":["/dev/ttyUSB2"]}}})", t + "ok dur_ms=N"},
      {{"", ""}, "action_failed|bad upstream response|", "fail dur_ms=N reason=parse"},
      {{"[1]", ""}, "action_failed|bad upstream response|[1]", "fail dur_ms=N reason=parse"},
      {{R"({"ok":"yes"})", ""}, R"(action_failed|bad upstream response|{"ok":"yes"})", "fail dur_ms=N reason=parse"},
      {{junk, ""}, "action_failed|bad upstream response|" + junk.substr(0, 200) + "\u2026", "fail dur_ms=N reason=parse"},
      {{"", "Command failed: ubus call tarvex modem_dial (Request timed out)"},
       "data_unavailable|upstream unavailable|Command failed: ubus call tarvex modem_dial (Request timed out)",
       t + "fail dur_ms=N reason=exec"},
      {{"", "Command failed: ubus call tarvex modem_dial (Not found)"},
       "data_unavailable|upstream unavailable|Command failed: ubus call tarvex modem_dial (Not found)",
       t + "fail dur_ms=N reason=exec"},
  };
  for (const auto& c : cases) {
    lines.clear();
    reply = c.out;
    EXPECT_EQ(result("tarvex.dial", {{"config_section", "modem1"}}), c.want) << c.out.output;
    ASSERT_EQ(lines.size(), 1u);
    // The audit line: what happened, with the time in whole milliseconds.
    EXPECT_EQ(withoutDuration(lines[0]), "fwd action=tarvex.dial " + c.audit);
  }
}

TEST_F(ExecuteTest, SecretsNeverShow) {
  const std::string pw = "Sup3r$ecret!";
  const std::string sms = "meet me at 9";
  const std::string phone = "+15550100";
  reply = {"", "Command failed: ubus call luci setPassword (Permission denied)"};
  EXPECT_EQ(result("luci.set_password", {{"password", pw}, {"username", "root"}}),
            "data_unavailable|upstream unavailable|Command failed: ubus call luci setPassword (Permission denied)");
  reply = {"", "Command failed: ubus call tarvex.sms send (Unknown error)"};
  EXPECT_EQ(result("tarvex.sms_send", {{"config_section", "modem1"}, {"recipient", phone}, {"content", sms}}),
            "data_unavailable|upstream unavailable|Command failed: ubus call tarvex.sms send (Unknown error)");
  reply = {"{\"ok\":false}", ""};
  result("tarvex.send_sms", {{"config_section", "modem1"},
                             {"params", R"({"phone_number":")" + phone + R"(","message_content":")" + sms + "\"}"}});
  for (const auto& l : lines)
    for (const auto& secret : {pw, sms, phone, std::string("15550100")})
      EXPECT_EQ(l.find(secret), std::string::npos) << l;
  EXPECT_EQ(lines.size(), 3u);
}

TEST_F(ExecuteTest, CallHasFiveSecondsWithinTheCallersDeadline) {
  // Taken before the call and compared with a second reading after it, so the deadline must lie
  // between before + 5 s and after + 5 s, however slow the machine is.
  auto before = orv::proc::Clock::now();
  result("tarvex.dial", {{"config_section", "modem1"}});
  ASSERT_TRUE(deadline);
  EXPECT_LE(*deadline, orv::proc::Clock::now() + std::chrono::seconds(5));
  EXPECT_GE(*deadline, before + std::chrono::seconds(5));
  // One second is earlier than the five-second limit, so the caller's deadline reaches the runner
  // unchanged.
  auto soon = orv::proc::Clock::now() + std::chrono::seconds(1);
  m.Execute(soon, "tarvex.dial", {{"config_section", "modem1"}});
  EXPECT_EQ(*deadline, soon);
}

TEST(Inventory, ModemSectionsOfAListing) {
  const char* show =
      "tarvex.main=tarvex\n"
      "tarvex.main.modem_count='2'\n"
      "tarvex.modem1=modem-device\n"
      "  tarvex.cpe_2='modem-device'  \n"
      "tarvex.modem1.name='modem-device'\n"
      "tarvex.@modem-device[2]=modem-device\n"
      "tarvex.bad-name=modem-device\n"
      "network.wan=modem-device\n"
      "tarvex.ghost=modem-devices\n";
  // Kept are named sections of the exact type modem-device, in listing order, with quotes and
  // surrounding spaces removed. Dropped are options (a second dot), anonymous sections (@), a name
  // with a hyphen, another package and the longer type modem-devices.
  EXPECT_EQ(parseModemSections(show), (Strings{"modem1", "cpe_2"}));

  std::vector<Strings> ran;
  orv::proc::Options seen;
  orv::proc::Result res;
  // Captures by reference, so changing res between calls changes what the next call returns.
  auto run = [&](const Strings& argv, const orv::proc::Options& o) {
    ran.push_back(argv);
    seen = o;
    return res;
  };
  res.outcome = orv::proc::Outcome::Exited;
  res.exitCode = 0;
  res.output = show;
  auto got = uciModemSections(run);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value.size(), 2u);
  EXPECT_EQ(ran.back(), (Strings{"uci", "-q", "show", "tarvex"}));
  EXPECT_EQ(seen.timeout, std::chrono::seconds(3));
  EXPECT_EQ(seen.capture, orv::proc::Capture::Stdout);
  // The output still holds a good listing, so the exit code alone makes the lookup fail.
  res.exitCode = 1;
  EXPECT_FALSE(uciModemSections(run).ok());
}

TEST(Inventory, PortsTheServiceReports) {
  std::vector<Strings> ran;
  bus::Result res;
  bus::CallFn run = [&](Deadline d, const std::string& object, const std::string& method,
                        const std::string& message) {
    ran.push_back({"ubus", "call", object, method, message});
    EXPECT_TRUE(d && *d <= orv::proc::Clock::now() + std::chrono::seconds(3));
    return res;
  };
  res.output = "{\n\t\"ports\": [\"/dev/ttyUSB2\", \"/etc/shadow\", \"/dev/ttyUSB3\"]\n}\n";
  auto got = ubusTTYPorts(run, "modem1");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value, (Strings{"/dev/ttyUSB2", "/dev/ttyUSB3"}));
  EXPECT_EQ(Strings(ran.back().begin() + 1, ran.back().end()),
            (Strings{"call", "tarvex", "get_tty_ports", R"({"config_section":"modem1"})"}));
  for (const char* bad : {"", "[]", R"({"ports":"/dev/ttyUSB2"})", R"({"ports":[1]})"}) {
    res.output = bad;
    auto r = ubusTTYPorts(run, "modem1");
    EXPECT_TRUE(!r.ok() && r.err->Message == "bad ports payload") << bad;
  }
  ran.clear();
  auto r = ubusTTYPorts(run, "x\"y");
  EXPECT_TRUE(!r.ok() && r.err->Message == "invalid section");
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace orvapi::ubusfwd
