/*
 * Checks how the default route, the interface addresses and the traffic rates are worked out. Most
 * tests pass text or address lists straight to the functions, and ifaceIPv6GUA gets a lambda in
 * place of a real command runner. One test needs the simulated router and compares the kernel's
 * own address listing with the output of ip. The last tests cover rate calculation and the bounded
 * series that keep recent samples.
 */
#include "collect/net.h"

#include <gtest/gtest.h>

#include "collect/collect.h"
#include "collect/netlink.h"
#include "orv/proc.h"

#include <cstdlib>

namespace orvd::collect {
namespace {

// The parser skips the first line, so each table below is put together as this title line plus its
// rows.
constexpr const char* routeHead =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(ParseDefaultRoute, LowestMetricFirstListed) {
  struct Case {
    const char* name;
    std::string rows;
    const char* want;
  } cases[] = {
      {"one", "wan\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "wan"},
      {"lowest metric", "a\t00000000\t0100000A\t0003\t0\t0\t10\t00000000\t0\t0\t0\n"
                        "b\t00000000\t0100000A\t0003\t0\t0\t5\t00000000\t0\t0\t0\n", "b"},
      {"equal metric first", "a\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                             "b\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "a"},
      {"not up", "a\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"not default", "lan\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"short line", "a\t00000000\t0100000A\t0003\t0\t0\t0\n", ""},
      {"bad flags", "a\t00000000\t0100000A\tzz\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"bad metric is 0", "a\t00000000\t0100000A\t0003\t0\t0\t20\t00000000\t0\t0\t0\n"
                          "b\t00000000\t0100000A\t0003\t0\t0\t??\t00000000\t0\t0\t0\n", "b"},
      {"metric read as hex keeps order", "a\t00000000\t0\t0003\t0\t0\t100\t0\t0\t0\t0\n"
                                         "b\t00000000\t0\t0003\t0\t0\t99\t0\t0\t0\t0\n", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDefaultRoute(routeHead + c.rows), c.want) << c.name;
  // The first line is always titles.
  EXPECT_EQ(parseDefaultRoute("wan\t00000000\t0\t0003\t0\t0\t0\t0\t0\t0\t0\n"), "");
  EXPECT_EQ(parseDefaultRoute(""), "");
}

// The first three addresses fall out as temporary, deprecated and unique local. The fourth is
// returned without its prefix length and in short lower-case form, so 2001:DB8:0:1:0:0:0:2 becomes
// 2001:db8:0:1::2. If nothing fits, the result is an empty string.
TEST(ParseIPv6GUA, StableGlobalOnly) {
  const char* out =
      "3: wan    inet6 2001:db8:0:1:aaaa::1/64 scope global temporary dynamic \\       valid_lft 100sec\n"
      "3: wan    inet6 2001:db8:0:1:bbbb::1/64 scope global deprecated \\       valid_lft 100sec\n"
      "3: wan    inet6 fd00::2/64 scope global \\       valid_lft forever\n"
      "3: wan    inet6 2001:DB8:0:1:0:0:0:2/64 scope global \\       valid_lft forever\n";
  EXPECT_EQ(parseIPv6GUA(out), "2001:db8:0:1::2");
  EXPECT_EQ(parseIPv6GUA("3: wan    inet6 fd12:3456::1/64 scope global\n"), "");
  EXPECT_EQ(parseIPv6GUA("inet6\n"), "");
  EXPECT_EQ(parseIPv6GUA(""), "");
}

// The edges of the ranges matter here. Link-local is fe80::/10, so febf::1 is still refused and
// fec0::1, the next block, is accepted. Unique local is fc00::/7, which takes in both fc00::1 and
// fdff::1. Accepted addresses come back in canonical form; IPv4, IPv4-mapped and zoned ones give
// an empty string.
TEST(AcceptableIPv6, Classes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2001:db8::1", "2001:db8::1"}, {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"::", ""},          {"::1", ""},           {"ff02::1", ""},   {"fe80::1", ""},
      {"febf::1", ""},     {"fec0::1", "fec0::1"}, {"fc00::1", ""},   {"fdff::1", ""},
      {"::ffff:1.2.3.4", ""}, {"10.0.0.1", ""},   {"fe80::1%wan", ""}, {"junk", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptableIPv6(c.in), c.want) << c.in;
}

TEST(PickAddresses, FromOSList) {
  EXPECT_EQ(pickIPv4({"fe80::1", "127.0.0.1", "::ffff:10.1.2.3", "10.0.0.2"}), "10.1.2.3");
  EXPECT_EQ(pickIPv4({"fe80::1"}), "");
  EXPECT_EQ(pickIPv6GUA({"10.0.0.2", "fe80::1", "fd00::1", "2001:db8::5"}), "2001:db8::5");
}

TEST(IfaceIPv6GUA, IpCommandThenAddressList) {
  std::vector<std::string> argv;
  auto run = [&](std::string output, bool ok) {
    // output and ok are copied because they are parameters of the outer lambda and are gone by the
    // time the runner is called. argv is held by reference so that the test can read the command
    // afterwards.
    return [&argv, output, ok](const std::vector<std::string>& a, const orv::proc::Options& o) {
      argv = a;
      EXPECT_EQ(o.timeout, std::chrono::seconds(2));
      EXPECT_EQ(o.capture, orv::proc::Capture::Combined);
      orv::proc::Result r;
      r.outcome = orv::proc::Outcome::Exited;
      r.exitCode = ok ? 0 : 1;
      r.output = output;
      return r;
    };
  };
  EXPECT_EQ(ifaceIPv6GUA("wan", run("3: wan inet6 2001:db8::9/64 scope global\n", true), {"2001:db8::5"}),
            "2001:db8::9");
  EXPECT_EQ(argv, (std::vector<std::string>{"ip", "-6", "-o", "addr", "show", "dev", "wan", "scope", "global"}));
  // After a failed exit the output is ignored, though it holds a usable address, and the address
  // list decides. In the next check the command succeeds but prints nothing, and the only listed
  // address is unique local, so nothing is left to return.
  EXPECT_EQ(ifaceIPv6GUA("wan", run("3: wan inet6 2001:db8::9/64\n", false), {"2001:db8::5"}), "2001:db8::5");
  EXPECT_EQ(ifaceIPv6GUA("wan", run("", true), {"fd00::1"}), "");
}

// The fourth argument is a kernel listing. When it is given, even as an empty string, the command
// must not run; the ran flag proves that for both calls.
TEST(IfaceIPv6GUA, KernelListingBeforeIp) {
  bool ran = false;
  auto run = [&](const std::vector<std::string>&, const orv::proc::Options&) {
    ran = true;
    return orv::proc::Result{};
  };
  EXPECT_EQ(ifaceIPv6GUA("wan", run, {"2001:db8::5"},
                         "3: wan    inet6 2001:db8::7/64 scope global temporary\n"
                         "3: wan    inet6 2001:db8::9/64 scope global\n"),
            "2001:db8::9");
  // Nothing acceptable in the kernel's list: the OS list, not `ip` again.
  EXPECT_EQ(ifaceIPv6GUA("wan", run, {"2001:db8::5"}, std::string()), "2001:db8::5");
  EXPECT_FALSE(ran);
}

// On the simulated router: the kernel listing names the same addresses, in
// the same order and with the same flags, as `ip` does.
TEST(NetlinkOnRouter, SameListAsIp) {
  if (!std::getenv("ORV_SIM")) GTEST_SKIP() << "runs on the simulated router";
  auto sh = [](const std::string& cmd) { return std::system(cmd.c_str()); };
  // A preferred lifetime of 0 makes the address deprecated at once, which gives the comparison a
  // flag to find. nodad skips duplicate address detection, so the addresses are not left tentative
  // while the listings are read.
  ASSERT_EQ(sh("ip -6 addr add 2001:db8:0:1::77/64 dev wan preferred_lft 0 nodad"), 0);  // deprecated
  ASSERT_EQ(sh("ip -6 addr add 2001:db8:0:1::66/64 dev wan nodad"), 0);
  ASSERT_EQ(sh("ip -6 addr add fd00::5/64 dev wan nodad"), 0);
  orv::proc::Options opt;
  opt.timeout = std::chrono::seconds(10);
  auto ip = orv::proc::defaultRunner()({"ip", "-6", "-o", "addr", "show", "dev", "wan", "scope", "global"}, opt);
  ASSERT_TRUE(ip.ok());
  auto kernel = netlinkIPv6Listing("wan");
  ASSERT_TRUE(kernel.has_value());
  // Address and flags of every line, in order.
  auto summary = [](const std::string& text) {
    // Keeps only what both sources must agree on, leaving out index, scope and lifetimes. A
    // deprecated line becomes "2001:db8:0:1::77/64 deprecated; ". The search goes on from the end
    // of the line, so each line is taken once.
    std::string out;
    size_t at = 0;
    while ((at = text.find("inet6 ", at)) != std::string::npos) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at + 6, end - at - 6);
      out += line.substr(0, line.find(' '));
      if (line.find("temporary") != std::string::npos) out += " temporary";
      if (line.find("deprecated") != std::string::npos) out += " deprecated";
      out += "; ";
      at = end;
    }
    return out;
  };
  EXPECT_EQ(summary(*kernel), summary(ip.output));
  EXPECT_NE(summary(*kernel).find("2001:db8:0:1::77/64 deprecated"), std::string::npos) << *kernel;
  EXPECT_EQ(parseIPv6GUA(*kernel), parseIPv6GUA(ip.output));
  // An unknown interface gives no value at all, which is different from a listing without
  // addresses.
  EXPECT_FALSE(netlinkIPv6Listing("no-such-if").has_value());
}

// Difference over seconds, with no factor of eight: (3000 - 1000) / 2 = 1000. An interval of zero
// gives 0 instead of a division by zero.
TEST(DeltaBps, RatesAndResets) {
  EXPECT_EQ(deltaBps(1000, 3000, 2.0), 1000);
  EXPECT_EQ(deltaBps(1000, 1999, 2.0), 499);  // truncated
  EXPECT_EQ(deltaBps(5000, 100, 2.0), 0);     // counter went down
  EXPECT_EQ(deltaBps(1000, 3000, 0), 0);
}

TEST(Ring, KeepsLastMax) {
  ring r{.buf = {}, .max = 3};
  EXPECT_TRUE(r.slice().empty());
  for (int64_t v : {1, 2, 3, 4, 5}) r.push(v);
  EXPECT_EQ(r.slice(), (std::vector<int64_t>{3, 4, 5}));

  cellularSeriesStore s;
  for (int i = 0; i < 70; ++i) s.push("modem0", -i);
  auto v = s.slice("modem0");
  ASSERT_EQ(v.size(), 60u);
  // Pushes run from 0 down to -69 and the store keeps the last 60, so the first ten, 0 to -9, are
  // gone and -10 is the oldest left.
  EXPECT_EQ(v.front(), -10);
  s.drop("modem0");
  EXPECT_TRUE(s.slice("modem0").empty());
}

}  // namespace
}  // namespace orvd::collect
