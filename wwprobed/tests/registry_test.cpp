// Registration, removal and disable against a fake uci behind the runner
// seam: which options are written, counted and deleted, and when the
// network is reloaded.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "daemon.h"
#include "registry.h"
#include "string_set.h"
#include "text.h"
#include "uci.h"

namespace {

// A configuration as uci keeps it: "cfg.section" holds the type,
// "cfg.section.option" a value or a list.
std::map<std::string, std::vector<std::string>> g_conf;
std::vector<std::string> g_commits;

int fake_uci(const char* const* argv, char* out, size_t cap, int) {
  std::vector<std::string> a;
  for (int i = 1; argv[i]; i++)
    if (strcmp(argv[i], "-q") != 0) a.push_back(argv[i]);
  std::string reply;
  int rc = 0;
  auto pair = [&](std::string& k, std::string& v) {
    size_t eq = a[1].find('=');
    k = a[1].substr(0, eq);
    v = a[1].substr(eq + 1);
  };
  std::string k, v;
  if (a[0] == "get") {
    auto it = g_conf.find(a[1]);
    if (it == g_conf.end()) rc = 1;
    else reply = it->second.empty() ? "" : it->second[0];
  } else if (a[0] == "set") {
    pair(k, v);
    g_conf[k] = {v};
  } else if (a[0] == "add_list") {
    pair(k, v);
    g_conf[k].push_back(v);
  } else if (a[0] == "del") {
    for (auto it = g_conf.begin(); it != g_conf.end();)
      it = it->first == a[1] || it->first.rfind(a[1] + ".", 0) == 0 ? g_conf.erase(it) : ++it;
  } else if (a[0] == "commit") {
    g_commits.push_back(a[1]);
  } else if (a[0] == "show") {
    for (const auto& [key, vals] : g_conf)
      if (key.rfind(a[1] + ".", 0) == 0) reply += key + "='" + (vals.empty() ? "" : vals[0]) + "'\n";
  }
  copy_trunc(out, cap, reply.c_str());
  return rc;
}

std::string get(const std::string& key) {
  auto it = g_conf.find(key);
  if (it == g_conf.end()) return "<none>";
  std::string s;
  for (const auto& v : it->second) s += (s.empty() ? "" : "|") + v;
  return s;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    g_conf = {{"tarvex.main", {"tarvex"}}, {"tarvex.main.modem_count", {"1"}}};
    g_commits.clear();
    uci_use_runner(fake_uci);
    candidate_init(&c);
    profile_init(&p);
    copy_trunc(c.sysfs_path, sizeof c.sysfs_path, "/sys/devices/usb1/1-1/");
    string_set_add(&c.ports, "/dev/ttyUSB2");
    string_set_add(&c.ports, "/dev/ttyUSB3");
    string_set_add(&c.valid_ports, "/dev/ttyUSB3");
    copy_trunc(p.name, sizeof p.name, "vx520-gl");
    copy_trunc(p.manufacturer, sizeof p.manufacturer, "velmora");
    copy_trunc(p.lte_band, sizeof p.lte_band, "1/3/7");
    string_set_add(&p.modes, "qmi");
    string_set_add(&p.modes, "mbim");
  }
  void TearDown() override {
    uci_use_runner(nullptr);
    candidate_free(&c);
    profile_free(&p);
  }
  bool reg(const char* network = "wwan0") { return register_modem("1_1", "1-1", "usb", &c, &p, network); }

  modem_candidate c;
  modem_profile p;
};

TEST_F(Registry, NewSectionIsCountedAndComplete) {
  // A slot section the user prepared beforehand lends its alias and metric.
  g_conf["tarvex.slot1"] = {"modem-slot"};
  g_conf["tarvex.slot1.slot"] = {"1-1"};
  g_conf["tarvex.slot1.alias"] = {"roof"};
  EXPECT_TRUE(reg());
  EXPECT_EQ(get("tarvex.main.modem_count"), "2");
  EXPECT_EQ(get("tarvex.1_1"), "modem-device");
  EXPECT_EQ(get("tarvex.1_1.alias"), "roof");
  EXPECT_EQ(get("tarvex.1_1.metric"), "12");  // modem count + 11 without default_metric
  EXPECT_EQ(get("tarvex.1_1.state"), "enabled");
  EXPECT_EQ(get("tarvex.1_1.modes"), "qmi|mbim");
  EXPECT_EQ(get("tarvex.1_1.ports"), "/dev/ttyUSB2|/dev/ttyUSB3");
  // No AT port preferred: the first port that answered.
  EXPECT_EQ(get("tarvex.1_1.at_port"), "/dev/ttyUSB3");
  EXPECT_EQ(get("tarvex.1_1.lte_band"), "1/3/7");
  EXPECT_EQ(get("tarvex.1_1.sa_band"), "<none>");  // empty bands are not written
  EXPECT_EQ(get("tarvex.1_1.voice_pcm_port"), "<none>");
  EXPECT_EQ(g_commits, std::vector<std::string>{"tarvex"});
}

TEST_F(Registry, DefaultMetricAndDashAlias) {
  g_conf["tarvex.slot1"] = {"modem-slot"};
  g_conf["tarvex.slot1.slot"] = {"1-1"};
  g_conf["tarvex.slot1.alias"] = {"-"};
  g_conf["tarvex.slot1.default_metric"] = {"40"};
  reg();
  EXPECT_EQ(get("tarvex.1_1.alias"), "<none>");
  EXPECT_EQ(get("tarvex.1_1.metric"), "40");
}

TEST_F(Registry, ReRegisteringRewritesListsAndReloadsOnlyOnChange) {
  ASSERT_TRUE(reg());
  g_conf["tarvex.1_1.metric"] = {"7"};  // the user's own edit survives
  EXPECT_FALSE(reg());
  EXPECT_EQ(get("tarvex.main.modem_count"), "2");  // counted once
  EXPECT_EQ(get("tarvex.1_1.modes"), "qmi|mbim");  // lists not doubled
  EXPECT_EQ(get("tarvex.1_1.metric"), "7");
  // A new network device, a disabled section or another AT port reload.
  EXPECT_TRUE(reg("wwan0 wwan1"));
  g_conf["tarvex.1_1.state"] = {"disabled"};
  EXPECT_TRUE(reg("wwan0 wwan1"));
  EXPECT_EQ(get("tarvex.1_1.state"), "enabled");
  copy_trunc(c.at_port, sizeof c.at_port, "/dev/ttyUSB2");
  EXPECT_TRUE(reg("wwan0 wwan1"));
}

TEST_F(Registry, RemoveTakesOnlyModemSections) {
  reg();
  g_conf["network.1_1"] = {"interface"};
  g_conf["network.1_1v6"] = {"interface"};
  g_conf["dhcp.1_1"] = {"dhcp"};
  g_conf["network.main"] = {"interface"};
  remove_modem("main");  // the settings section is not a modem
  EXPECT_EQ(get("tarvex.main"), "tarvex");
  EXPECT_EQ(get("network.main"), "interface");
  remove_modem("1_1");
  for (const char* k : {"tarvex.1_1", "tarvex.1_1.name", "network.1_1", "network.1_1v6", "dhcp.1_1"})
    EXPECT_EQ(get(k), "<none>") << k;
  EXPECT_EQ(get("tarvex.main.modem_count"), "1");
  remove_modem("1_1");  // gone already: nothing counted down
  EXPECT_EQ(get("tarvex.main.modem_count"), "1");
}

TEST_F(Registry, DisableMarksTheSlotsSection) {
  reg();
  disable_modem("1-1");
  EXPECT_EQ(get("tarvex.1_1.state"), "disabled");
  EXPECT_EQ(g_commits.back(), "tarvex");
}

}  // namespace
