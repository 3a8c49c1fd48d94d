/*
 * The tests drive Manager through a scripted FakeBus that takes the place of both the command
 * runner and the bus. Each call is flattened to one text line, recorded in ran, and answered by
 * the first matching rule. A test scripts the rules, calls the manager, and then compares the
 * result or error text, the recorded lines and the audit lines. An empty ran shows that a request
 * was refused before anything was executed. The lambdas inside a Manager point back into its
 * FakeBus, so the bus has to outlive the manager.
 */
#include <gtest/gtest.h>

#include <functional>

#include "audit/audit.h"
#include "uciconf/manager.h"

namespace orvapi::uciconf {
namespace {

// The session id handed out for dev1. Staged calls must carry it in their message, and the apply
// test checks that it stays out of the audit line.
constexpr const char* kSID = "f9fef9de6b02f43971ac073b4737bd03";
constexpr const char* kRelogin = "配置会话不可用，请重新登录路由器以启用配置功能";

// Dereferences the parse result without a check, so it is for literals known to be valid JSON.
Value J(const char* text) { return *orv::json::parse(text); }

// A scripted platform: each command line ("ubus call uci get {...}") is
// answered by the first rule whose text it contains; unanswered commands
// fail as a missing entry would.
struct FakeBus {
  // match is a plain substring of the command line, and rules are tried in the order they were
  // added. A narrow rule therefore has to be registered before a broader one that would also
  // match.
  struct Rule {
    std::string match;
    exec::RunOut out;
  };
  std::vector<Rule> rules;
  std::vector<std::string> ran;
  // Filled by the process runner's lambda alone. The bus lambda ignores its deadline, so this can
  // be shorter than ran.
  std::vector<exec::Deadline> deadlines;  // of each command line run
  // Read when the manager asks for a session, not when the manager is built, so changing it
  // affects existing managers too.
  std::string sid = kSID;
  std::vector<std::string> audit;

  // The sink captures this, which is why the destructor has to clear it: a sink left behind would
  // write into a destroyed vector. For the same reason a FakeBus must stay where it was
  // constructed.
  FakeBus() {
    audit::setSink([this](const std::string& l) { audit.push_back(l); });
  }
  ~FakeBus() { audit::setSink(nullptr); }

  // Leaving err out scripts a success, even with empty output. That differs from having no rule at
  // all, which answers with "exit status 1".
  void on(std::string match, std::string output, std::optional<std::string> err = std::nullopt) {
    rules.push_back({std::move(match), {.output = std::move(output), .err = std::move(err)}});
  }
  void fails(std::string match, std::string err) { on(std::move(match), "", std::move(err)); }

  // The line is logged before the rules are tried, so ran also holds commands that nobody
  // answered.
  exec::RunOut answer(const std::string& line) {
    ran.push_back(line);
    for (const auto& r : rules)
      if (line.find(r.match) != std::string::npos) return r.out;
    return exec::RunOut{.output = "", .err = "exit status 1"};
  }

  // Builds a manager whose three functions all refer to this object, so several managers from one
  // bus share its rules and logs. A process call becomes "uci -q get firewall.guest" and a bus
  // call "ubus call uci get {...}", which lets one rule list serve both. The bus reports errors as
  // a plain string, so an absent error turns into "". Any device other than dev1 gets an empty
  // session id.
  Manager manager() {
    return Manager::New(
        [this](exec::Deadline d, const std::string& program, const std::vector<std::string>& args,
               size_t) {
          deadlines.push_back(d);
          std::string line = program;
          for (const auto& a : args) line += " " + a;
          return answer(line);
        },
        [this](bus::Deadline, const std::string& object, const std::string& method,
               const std::string& message) {
          exec::RunOut out = answer("ubus call " + object + " " + method + " " + message);
          return bus::Result{.output = out.output, .err = out.err.value_or("")};
        },
        [this](const std::string& device) { return device == "dev1" ? sid : ""; });
  }
};

// Flattens a result into one comparable string: "ok " plus the JSON, or "Code: Message | Detail".
// The " | " part is dropped when there is no detail, as in "bad_request: empty values".
std::string errText(const Manager::Obj& r) {
  if (r.ok()) return "ok " + r.value.dump();
  return r.err->Code + ": " + r.err->Message + (r.err->Detail.empty() ? "" : " | " + r.err->Detail);
}

TEST(UciconfManager, ChangesNeedTheDeviceSessionBeforeAnyCommand) {
  FakeBus bus;
  Manager m = bus.manager();
  // dev2 has an empty session id in FakeBus, so each of these calls has to stop with the relogin
  // message.
  std::vector<std::function<Manager::Obj()>> calls = {
      [&] { return m.Write("dev2", "network", "lan", "ipaddr", Value("10.0.0.1")); },
      [&] { return m.Changes("dev2", "network"); },
      [&] { return m.Add("dev2", "firewall", "forwarding", nullptr); },
      [&] { return m.Delete("dev2", "network", "@route[0]"); },
      [&] { return m.Revert("dev2", "network"); },
      [&] { return m.Apply("dev2", 30, true); },
      [&] { return m.Confirm("dev2"); },
      [&] { return m.Rollback("dev2"); },
  };
  for (auto& call : calls) EXPECT_EQ(errText(call()), std::string("data_unavailable: ") + kRelogin);
  EXPECT_TRUE(bus.ran.empty());
  // The functions copied out of the temporary managers hold a pointer to bus, not to those
  // managers, so they stay usable. The null third function checks that a manager without any
  // session lookup answers as if there were no session.
  Manager noFn = Manager::New(bus.manager().Run, bus.manager().Bus, nullptr);
  EXPECT_EQ(noFn.Confirm("dev1").err->Code, "data_unavailable");
}

TEST(UciconfManager, BusFailuresAreMapped) {
  // The bus's error line (it never holds the message: bus_test).
  const std::string failed = "Command failed: ubus call uci set ";
  // Permission denied is reported as a lost session, with no detail. Not found blames the request,
  // and the remaining errors become action_failed with the bus's text as detail. The two-line
  // usage error is 101 bytes long, below the cut, so it must come through whole with its line
  // break.
  struct {
    std::string err;
    std::string want;
  } cases[] = {
      {failed + "(Permission denied)", std::string("data_unavailable: ") + kRelogin},
      {failed + "(Not found)",
       "bad_request: uci target not found | Command failed: ubus call uci set (Not found)"},
      {failed + "(Request timed out)",
       "action_failed: uci call failed | Command failed: ubus call uci set (Request timed out)"},
      {failed + "(Invalid argument)\nUsage: ubus [<options>] <command> [arguments...]",
       "action_failed: uci call failed | Command failed: ubus call uci set (Invalid argument)\n"
       "Usage: ubus [<options>] <command> [arguments...]"},
      {"timed out", "action_failed: uci call failed | timed out"},
  };
  for (const auto& c : cases) {
    // A fresh bus per case, because the first matching rule wins and an earlier "uci set" failure
    // would hide the later ones.
    FakeBus bus;
    bus.fails("uci set", c.err);
    auto r = bus.manager().Write("dev1", "network", "wan", "password", Value("n3w-Secret"));
    EXPECT_EQ(errText(r), c.want);
    EXPECT_TRUE(bus.audit.empty()) << "failures are not audited";
  }

  // A long line: cut to 120 bytes.
  FakeBus bus;
  bus.fails("uci set", failed + "(" + std::string(300, 'x') + ")");
  auto r = bus.manager().Write("dev1", "network", "wan", "password", Value("n3w-Secret"));
  ASSERT_FALSE(r.ok());
  // The text up to and including "(" is 35 bytes, so 85 of the 300 x's survive the cut. The
  // ellipsis is added after the 120 bytes and does not count towards them.
  EXPECT_EQ(r.err->Detail, ("Command failed: ubus call uci set (" + std::string(300, 'x')).substr(0, 120) + "…");
}

TEST(UciconfManager, WriteStagesUnderTheSessionAndMasksTheChanges) {
  FakeBus bus;
  // An empty reply without an error counts as a successful set.
  bus.on("uci set", "");
  bus.on("uci changes",
         R"({"changes":[["set","wan","password","n3w-Secret"],["set","wan","proto","pppoe"],
             ["remove","wan","password"],["set","wan","password",""]]})");
  auto r = bus.manager().Write("dev1", "network", "wan", "password", Value("n3w-Secret"));
  ASSERT_TRUE(r.ok()) << errText(r);
  // Write answers with the staged changes, not with its own input. The non-empty password is
  // masked, while the remove entry, which has no value, and the empty password stay as they are,
  // so the app can still tell that a password was cleared.
  EXPECT_EQ(r.value, J(R"({"changes":[["set","wan","password","__masked__"],
                                      ["set","wan","proto","pppoe"],["remove","wan","password"],
                                      ["set","wan","password",""]]})"));
  ASSERT_EQ(bus.ran.size(), 2u);
  // The whole message is compared, which also fixes the key order. The bus must receive the real
  // password; masking applies to the reply.
  EXPECT_EQ(bus.ran[0], std::string("ubus call uci set {\"config\":\"network\",\"section\":\"wan\","
                                    "\"ubus_rpc_session\":\"") + kSID +
                            "\",\"values\":{\"password\":\"n3w-Secret\"}}");
  EXPECT_EQ(bus.ran[1], std::string("ubus call uci changes {\"config\":\"network\","
                                    "\"ubus_rpc_session\":\"") + kSID + "\"}");
  // The audit line names the option and the device but leaves the value out.
  EXPECT_EQ(bus.audit, std::vector<std::string>{"config write cfg=network.wan.password device=dev1"});
}

TEST(UciconfManager, HostileArgumentsRunNothing) {
  FakeBus bus;
  Manager m = bus.manager();
  // This starts with "@zone", so lookupSection's prefix test alone would accept it, as the
  // registry tests show for "@zonefoo". The refusal therefore needs a stricter look at the section
  // reference.
  EXPECT_EQ(errText(m.Write("dev1", "firewall", "@zone[0];reboot", "input", Value("DROP"))),
            "forbidden_action: option not registered | @zone[0];reboot.input");
  EXPECT_EQ(errText(m.Write("dev1", "firewall", "@zone/../x", "input", Value("DROP"))),
            "forbidden_action: option not registered | @zone/../x.input");
  EXPECT_EQ(errText(m.Write("dev1", "../firewall", "@zone[0]", "input", Value("DROP"))),
            "forbidden_action: config not registered | ../firewall");
  // Here the section and option are registered, so the request gets as far as the value check.
  EXPECT_EQ(errText(m.Write("dev1", "system", "@system[0]", "hostname", Value("-x;id"))),
            "bad_request: string rejected by charset | -x;id");
  EXPECT_EQ(errText(m.Read("firewall", "-x\n", "")),
            "forbidden_action: section not registered | -x\n");
  EXPECT_EQ(errText(m.Delete("dev1", "firewall", "@zone[0] x")),
            "forbidden_action: section not deletable | @zone[0] x");
  // dev1 has a session, so the refusal comes from the config name and not from the session check.
  EXPECT_EQ(errText(m.Changes("dev1", "rpcd")), "forbidden_action: config not registered | rpcd");
  EXPECT_EQ(errText(m.Revert("dev1", "")), "forbidden_action: config not registered");
  Value many = Value::object();
  // "opt0" comes first both in insertion order and in sorted order, so the expected error is the
  // same whichever way the values are walked.
  for (int i = 0; i < 200; i++) many["opt" + std::to_string(i)] = "1";
  EXPECT_EQ(errText(m.Add("dev1", "firewall", "forwarding", &many)),
            "forbidden_action: option not registered | forwarding.opt0");
  EXPECT_TRUE(bus.ran.empty());
}

TEST(UciconfManager, ReadAllKeepsRegisteredSectionsAndOptions) {
  FakeBus bus;
  bus.on("uci configs", R"({"configs":["firewall","network"]})");
  // The listing mixes anonymous and named sections with lines that must be ignored: a section of
  // an unregistered type, another config's entry and plain noise.
  bus.on("uci -q show firewall",
         "firewall.@defaults[0]=defaults\nfirewall.@defaults[0].input='REJECT'\n"
         "firewall.@zone[0]=zone\nfirewall.@zone[0].name='lan'\n"
         "firewall.guest=zone\nfirewall.guest.name='guest'\n"
         "firewall.sim_user=include\nfirewall.sim_user.path='/etc/firewall.user'\n"
         "firewall.sim_user.kind='zone'\n"  // a value that names a registered type
         "other.x=zone\nnot a line\n");
  // sim_user has no rule of this kind, and its "kind" value of zone must not get it into the
  // result.
  bus.on("uci -q get firewall.@defaults[0]", "defaults\n");
  bus.on("uci -q get firewall.@zone[0]", "zone\n");
  bus.on("uci -q get firewall.guest", "zone\n");
  // The bus reads differ only in their message, so these rules match on the section member. The
  // replies carry dotted metadata and an unregistered "custom" option, both of which must be
  // filtered out. The guest reply has no ".type", so its type has to be known from elsewhere.
  bus.on(R"("section":"@defaults[0]")",
         R"({"values":{".anonymous":true,".type":"defaults","input":"REJECT","custom":"1"}})");
  bus.on(R"("section":"@zone[0]")", R"({"values":{".type":"zone","name":"lan","network":["lan"]}})");
  bus.on(R"("section":"guest")", R"({"values":{".name":"guest","name":"guest"}})");
  auto r = bus.manager().Read("firewall", "", "");
  ASSERT_TRUE(r.ok()) << errText(r);
  EXPECT_EQ(r.value, J(R"({"@defaults[0]":{"input":"REJECT"},
                           "@zone[0]":{"name":"lan","network":["lan"]},
                           "guest":{"name":"guest"}})"));
  // Reads go without the session id, unlike the staged changes.
  for (const auto& line : bus.ran) EXPECT_EQ(line.find("ubus_rpc_session"), std::string::npos);

  FakeBus none;
  // A registered config that the device does not list reads as an empty object, not as an error,
  // and costs a single command.
  none.on("uci configs", R"({"configs":["network"]})");
  auto empty = none.manager().Read("firewall", "", "");
  EXPECT_EQ(errText(empty), "ok {}");
  EXPECT_EQ(none.ran.size(), 1u);
}

TEST(UciconfManager, ReadOneOption) {
  struct {
    const char* reply;
    const char* option;
    const char* want;
  } cases[] = {
      {R"({"value":["lan"]})", "network", R"("lan")"},
      {R"({"value":[]})", "network", "null"},
      {R"({"value":["lan","guest"]})", "network", R"(["lan","guest"])"},
      {"", "network", "null"},  // a missing option: no reply at all
      {R"({"value":["k1"]})", "key", R"("__masked__")"},
      {R"({"value":""})", "key", R"("")"},
      {R"({"values":{"key":"k2"}})", "key", R"("__masked__")"},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    // "uci get" matches the bus call but not the command line form "uci -q get", so the scripted
    // reply has to be fetched over the bus.
    bus.on("uci get", c.reply);
    auto r = bus.manager().Read("wireless", "@wifi-iface[0]", c.option);
    ASSERT_TRUE(r.ok()) << errText(r);
    EXPECT_EQ(r.value, J(c.want)) << c.reply;
  }
  FakeBus bus;
  // txpower is registered for @wifi-device but not for @wifi-iface, so options are checked per
  // section and not per config.
  EXPECT_EQ(errText(bus.manager().Read("wireless", "@wifi-iface[0]", "txpower")),
            "forbidden_action: option not registered | @wifi-iface[0].txpower");
  EXPECT_EQ(errText(bus.manager().Read("Wireless", "", "")),
            "forbidden_action: config not registered | Wireless");
}

TEST(UciconfManager, AddChecksValuesAndRequiredOptions) {
  FakeBus bus;
  Manager m = bus.manager();
  Value onlySrc = J(R"({"src":"lan"})"), empty = Value::object();
  EXPECT_EQ(errText(m.Add("dev1", "firewall", "forwarding", &onlySrc)),
            "bad_request: missing required option | dest");
  EXPECT_EQ(errText(m.Add("dev1", "firewall", "forwarding", nullptr)), "bad_request: empty values");
  EXPECT_EQ(errText(m.Add("dev1", "firewall", "forwarding", &empty)), "bad_request: empty values");
  EXPECT_EQ(errText(m.Add("dev1", "firewall", "include", &onlySrc)),
            "forbidden_action: section type not registered | include");
  // The string "yes" is not accepted as a bool, while the JSON value true further down is, and
  // turns into 1.
  Value badFlag = J(R"({"src":"lan","dest":"wan","enabled":"yes"})");
  EXPECT_EQ(errText(m.Add("dev1", "firewall", "forwarding", &badFlag)),
            "bad_request: invalid bool | yes");
  EXPECT_TRUE(bus.ran.empty());

  // The same manager goes on with a rule added after it was built; the rules are consulted on each
  // call.
  bus.on("uci add", R"({"section":"cfg09ad58"})");
  Value good = J(R"({"src":"lan","dest":"wan","enabled":true})");
  auto r = m.Add("dev1", "firewall", "forwarding", &good);
  ASSERT_TRUE(r.ok()) << errText(r);
  // The section name comes from the bus reply, and the values are the normalised ones.
  EXPECT_EQ(r.value, J(R"({"section":"cfg09ad58","values":{"dest":"wan","enabled":1,"src":"lan"}})"));
  // The bus receives the bare type name, without the "@" of the registry key.
  EXPECT_NE(bus.ran.back().find(R"("type":"forwarding")"), std::string::npos);
  EXPECT_EQ(bus.audit, std::vector<std::string>{
                           "config add cfg=firewall type=forwarding section=cfg09ad58 device=dev1"});
}

TEST(UciconfManager, DeleteOnlyDeletableSections) {
  FakeBus bus;
  // The type is scripted for both sections, so lan is refused for being a fixed section, not for
  // an unknown type.
  bus.on("uci -q get network.lan", "interface\n");
  bus.on("uci -q get network.@route[0]", "route\n");
  bus.on("uci delete", "");
  Manager m = bus.manager();
  EXPECT_EQ(errText(m.Delete("dev1", "network", "lan")),
            "forbidden_action: section not deletable | lan");
  EXPECT_EQ(errText(m.Delete("dev1", "network", "@route[0]")), R"(ok {"deleted":"@route[0]"})");
  // One line in total: the refused delete of lan left no trace in the audit.
  EXPECT_EQ(bus.audit, std::vector<std::string>{"config delete cfg=network section=@route[0] device=dev1"});
}

TEST(UciconfManager, ApplyTimeoutAndFlag) {
  struct {
    int64_t timeout;
    bool rollback;
    const char* args;
  } cases[] = {
      {0, true, R"({"rollback":true,"timeout":90,)"},
      {601, true, R"({"rollback":true,"timeout":90,)"},
      {-5, false, R"({"rollback":false,"timeout":90,)"},
      {30, true, R"({"rollback":true,"timeout":30,)"},
      {600, true, R"({"rollback":true,"timeout":600,)"},
  };
  for (const auto& c : cases) {
    FakeBus bus;
    bus.on("uci apply", "");
    auto r = bus.manager().Apply("dev1", c.timeout, c.rollback);
    ASSERT_TRUE(r.ok()) << errText(r);
    ASSERT_EQ(bus.ran.size(), 1u);
    EXPECT_NE(bus.ran[0].find(c.args), std::string::npos) << bus.ran[0];
    EXPECT_EQ(r.value["applied"], true);
    EXPECT_EQ(r.value["rollback"], c.rollback);
    ASSERT_EQ(bus.audit.size(), 1u);
    EXPECT_EQ(bus.audit[0].find(kSID), std::string::npos);
  }
  FakeBus bus;
  bus.on("uci apply", "");
  EXPECT_EQ(errText(bus.manager().Apply("dev1", 45, false)),
            R"(ok {"applied":true,"rollback":false,"timeout":45})");
  EXPECT_EQ(bus.audit, std::vector<std::string>{"config apply device=dev1 rollback=false timeout=45"});
}

TEST(UciconfManager, EveryCommandHasTheLimit) {
  // Each command line gets the call's deadline or the 10 s command limit,
  // whichever comes first.
  FakeBus bus;
  bus.on("uci configs", R"({"configs":["firewall"]})");
  bus.on("uci -q show firewall", "firewall.guest=zone\nfirewall.guest.name='guest'\n");
  bus.on("uci -q get firewall.guest", "zone\n");
  Manager m = bus.manager();
  auto deadline = orv::proc::Clock::now() + std::chrono::seconds(3);
  // Three seconds is less than the 10-second command limit, so the call's own deadline has to win
  // for each recorded command.
  m.Until = deadline;
  m.Read("firewall", "", "");
  ASSERT_FALSE(bus.deadlines.empty());
  for (const auto& d : bus.deadlines) EXPECT_EQ(d, deadline);

  bus.deadlines.clear();
  m.Until = std::nullopt;
  // The limit is computed inside Read at a moment the test cannot see. Clock readings on both
  // sides bracket it: a command started between them must have a deadline from before + 10 s to
  // after + 10 s.
  auto before = orv::proc::Clock::now();
  m.Read("firewall", "", "");
  auto after = orv::proc::Clock::now();
  ASSERT_FALSE(bus.deadlines.empty());
  for (const auto& d : bus.deadlines) {
    ASSERT_TRUE(d);
    EXPECT_GE(*d, before + std::chrono::seconds(10));
    EXPECT_LE(*d, after + std::chrono::seconds(10));
  }

  // Run through the process runner: output and errors combined, the
  // program looked up first and never started when it is missing.
  std::vector<orv::proc::Options> seen;
  std::vector<std::vector<std::string>> argvs;
  // Stands in for the real process runner and starts nothing; it records what execRun passes on
  // and reports a timeout.
  orv::proc::Runner fake = [&](const std::vector<std::string>& argv, const orv::proc::Options& o) {
    seen.push_back(o);
    argvs.push_back(argv);
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::TimedOut;
    return r;
  };
  auto out = exec::execRun(fake, deadline, "sh", {"-c", "true"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].deadline, deadline);
  EXPECT_EQ(seen[0].capture, orv::proc::Capture::Combined);
  // The bare name "sh" has been resolved to a full path by the time the runner sees it, so the
  // test needs an sh that can be found on the machine.
  EXPECT_TRUE(argvs[0][0].ends_with("/sh"));
  EXPECT_EQ(out.err, "timed out");

  auto missing = exec::execRun(fake, std::nullopt, "no-such-program-here", {});
  EXPECT_EQ(missing.err, "executable not found: no-such-program-here");
  // Still one recorded run, so the missing program never reached the runner.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace orvapi::uciconf
