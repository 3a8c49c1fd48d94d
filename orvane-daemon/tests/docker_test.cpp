/*
 * Tests the docker collector from the parsing of one reply up to the whole summary.
 * parseContainerDigest is called on plain text, while EngineClient and collectDocker talk over a
 * UNIX socket to a FakeEngine that serves answers from a table. The Engine fixture fills that
 * table with a healthy engine, and tests override single paths to see which failures spoil the
 * summary and which only blank their own fields.
 */
#include "collect/docker.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_engine.h"
#include "slow_fakes.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::TempTree;

// Builds a reply of n containers with falling numbers. Indexes 1, 5, 9 and so on are running until
// the budget is used up; the counter drops only at those indexes because of the short-circuit. For
// n = 12 and running = 3 they are c11, c07 and c03.
std::string containerList(int n, int running) {
  std::string s = "[";
  for (int i = 0; i < n; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "c%02d", n - i);  // reply order: c12, c11, ...
    s += std::string(i ? "," : "") + R"J({"Names":["/)J" + name + R"J("],"Image":"img","State":")J" +
         (i % 4 == 1 && running-- > 0 ? "running" : "exited") + R"J(","Status":"s"})J";
  }
  return s + "]";
}

// The counts cover all twelve containers but the list keeps eight, so c03 counts as running
// without being listed. The eight are picked in reply order first and sorted afterwards, running
// ones ahead and then by name.
TEST(ContainerDigest, CountsAndTheFirstEightNamed) {
  containerDigest d = parseContainerDigest(containerList(12, 3));
  EXPECT_EQ(d.total, 12);
  EXPECT_EQ(d.running, 3);
  ASSERT_EQ(d.containers.size(), 8u);
  // c12..c05 are the first eight; the running ones (c11, c07) lead.
  std::vector<std::string> names;
  for (const auto& c : d.containers) names.push_back(c.name + ":" + c.state);
  EXPECT_EQ(names, (std::vector<std::string>{"c07:running", "c11:running", "c05:exited", "c06:exited",
                                             "c08:exited", "c09:exited", "c10:exited", "c12:exited"}));
}

TEST(ContainerDigest, NamesHealthAndBadInput) {
  // The first name is used, without its leading slash. Containers with an empty or null name list
  // still count, but appear neither in the list nor among the unhealthy.
  containerDigest d = parseContainerDigest(R"J([
    {"Names":["/web","/alias"],"Image":"nginx","State":"running","Status":"Up 5 minutes (unhealthy)"},
    {"Names":[],"State":"running","Status":"Up (unhealthy)"},
    {"Names":null,"State":"exited"},
    {"Names":["db"],"State":"restarting","Status":"Restarting (1) (unhealthy)","Extra":{"x":1}}])J");
  EXPECT_EQ(d.total, 4);
  EXPECT_EQ(d.running, 2);
  EXPECT_EQ(d.unhealthy, (std::vector<std::string>{"web", "db"}));
  ASSERT_EQ(d.containers.size(), 2u);
  EXPECT_EQ(d.containers[0].name, "web");
  EXPECT_EQ(d.containers[0].image, "nginx");
  EXPECT_EQ(d.containers[0].status, "Up 5 minutes (unhealthy)");

  // One entry of the wrong shape, such as a string for Names, voids the whole digest and not just
  // that entry.
  for (const char* bad : {"", "{}", "[1]", R"J([{"Names":"web"}])J", "[{"}) {
    containerDigest z = parseContainerDigest(bad);
    EXPECT_EQ(z.total, 0) << bad;
    EXPECT_TRUE(z.containers.empty() && z.unhealthy.empty()) << bad;
  }
}

// Member order matters: the socket path needs the tree, and the engine must be listening on it
// before a client connects.
struct Engine : ::testing::Test {
  TempTree t;
  std::string sock = t.path("/docker.sock");
  FakeEngine engine{sock};
  // The cap of 64 bytes is small so that a test can exceed it; tests that need whole replies make
  // their own client with 1 MiB.
  EngineClient client{sock, 300ms, 64};
  testing::FakeRunner f;
  Env env = testing::fakeEnv(t, f);

  void SetUp() override {
    ::setenv("PATH", "/usr/bin", 1);
    t.write("/usr/bin/dockerd", "", 0755);
    engine.set("/containers/json?all=1",
               {200, R"J([{"Names":["/web"],"Image":"nginx","State":"running","Status":"Up (unhealthy)"},
                         {"Names":["/db"],"Image":"pg","State":"exited","Status":"Exited (0)"}])J"});
    engine.set("/images/json", {200, "[{},{},{}]"});
    engine.set("/info", {200, R"J({"ServerVersion":"24.0.7","Driver":"overlay2","DockerRootDir":"/opt/docker","NCPU":4,"MemTotal":1073741824})J"});
    engine.set("/networks", {200, "[{},{}]"});
    engine.set("/volumes", {200, R"J({"Volumes":[{}]})J"});
  }
};

TEST_F(Engine, GetAnswersEachRequestAndCapsTheBody) {
  EngineClient big{sock, 300ms, 1 << 20};
  EXPECT_EQ(big.get("/images/json").value(), "[{},{},{}]");
  EXPECT_EQ(big.get("/networks").value(), "[{},{}]");
  EXPECT_EQ(engine.connections(), 2);  // a connection per request, closed after it

  engine.set("/big", {200, std::string(100, 'x')});
  // A body over the cap is cut to its first 64 bytes and is not an error.
  EXPECT_EQ(client.get("/big").value(), std::string(64, 'x'));
  engine.set("/err", {500, "{\"message\":\"boom\"}"});
  EXPECT_EQ(client.get("/err").error(), "http 500");
}

TEST_F(Engine, HangingAndMissingEnginesFailWithinTheLimit) {
  engine.set("/slow", {200, "", true});
  auto t0 = std::chrono::steady_clock::now();
  // The engine accepts this request but never answers, so only the client's 300 ms limit ends the
  // call. The 2 s bound leaves room for a slow machine.
  EXPECT_FALSE(client.get("/slow"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EngineClient nowhere{t.path("/missing.sock"), 300ms, 64};
  EXPECT_FALSE(nowhere.get("/info"));
}

TEST_F(Engine, FullSummary) {
  EngineClient c{sock, 300ms, 1 << 20};
  auto d = collectDocker(env, &c);
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->available);
  EXPECT_EQ(d->running, 1);
  EXPECT_EQ(d->total, 2);
  EXPECT_EQ(d->images, 3);
  EXPECT_EQ(d->unhealthy, std::vector<std::string>{"web"});
  EXPECT_EQ(d->version, "24.0.7");
  EXPECT_EQ(d->driver, "overlay2");
  EXPECT_EQ(d->rootDir, "/opt/docker");
  EXPECT_EQ(d->cpus, 4);
  EXPECT_EQ(d->memTotal, 1073741824);
  EXPECT_EQ(d->networks, 2);
  EXPECT_EQ(d->volumes, 1);
  EXPECT_EQ(d->containers.size(), 2u);
  // Pins the order of the calls as well as their number: one request for each path.
  EXPECT_EQ(engine.requests(),
            (std::vector<std::string>{"/containers/json?all=1", "/images/json", "/info", "/networks",
                                      "/volumes"}));
}

TEST_F(Engine, FailureRows) {
  EngineClient c{sock, 300ms, 1 << 20};
  struct Case {
    std::string path;
    FakeEngine::Answer answer;
    std::string error;  // "" when the summary still succeeds
  } cases[] = {
      {"/containers/json?all=1", {500, "{}"}, "docker: socket unavailable"},
      {"/containers/json?all=1", {200, "", true}, "docker: socket unavailable"},
      {"/images/json", {404, "[]"}, "docker: socket unavailable"},
      {"/images/json", {200, "{\"Images\":[]}"}, "docker: images parse error"},
      {"/containers/json?all=1", {200, "{\"message\":\"x\"}"}, ""},
      {"/info", {500, ""}, ""},
      {"/networks", {200, "{}"}, ""},
      {"/volumes", {200, "{\"Volumes\":null}"}, ""},
  };
  for (const auto& cs : cases) {
    // Restores the healthy answers, or the broken reply of the previous row would still be in the
    // table.
    SetUp();
    engine.set(cs.path, cs.answer);
    auto d = collectDocker(env, &c);
    if (!cs.error.empty()) {
      EXPECT_EQ(d ? "" : d.error(), cs.error) << cs.path;
      continue;
    }
    ASSERT_TRUE(d) << cs.path << ": " << d.error();
    EXPECT_TRUE(d->available);
    // Picks the fields that come from the broken path; the image rows expect errors and never get
    // here.
    int64_t left = cs.path == "/containers/json?all=1" ? d->total + d->running
                   : cs.path == "/info"                ? d->cpus + d->memTotal
                   : cs.path == "/networks"            ? d->networks
                                                       : d->volumes;
    EXPECT_EQ(left, 0) << cs.path;
  }
}

// Without dockerd on the PATH the summary is marked unavailable and no request is sent, even
// though the engine would answer.
TEST_F(Engine, NotInstalledIsNoError) {
  t.remove("/usr/bin/dockerd");
  auto d = collectDocker(env, &client);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->available);
  EXPECT_TRUE(d->unhealthy.empty());
  EXPECT_TRUE(engine.requests().empty());
}

}  // namespace
}  // namespace orvd::collect
