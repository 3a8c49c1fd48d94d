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
int g_processes = 0;  // uci runs, a batch counting once

std::string show_quote(const std::string& v) {
  std::string q = "'";
  for (char ch : v) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// Words of one batch line as uci reads them: '' literal, \ escapes the
// next character outside quotes.
std::vector<std::string> batch_words(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); i++) {
    char ch = line[i];
    if (ch == ' ' || ch == '\t') {
      if (in_word) words.push_back(w);
      w.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (ch == '\'') {
      size_t end = line.find('\'', i + 1);
      EXPECT_NE(end, std::string::npos) << line;
      if (end == std::string::npos) end = line.size();
      w += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (ch == '\\' && i + 1 < line.size()) {
      w += line[++i];
    } else {
      w += ch;
    }
  }
  if (in_word) words.push_back(w);
  return words;
}

int fake_cmd(const std::vector<std::string>& a, std::string& reply) {
  auto pair = [&](std::string& k, std::string& v) {
    size_t eq = a[1].find('=');
    k = a[1].substr(0, eq);
    v = a[1].substr(eq + 1);
  };
  std::string k, v;
  if (a[0] == "get") {
    auto it = g_conf.find(a[1]);
    if (it == g_conf.end()) return 1;
    reply = it->second.empty() ? "" : it->second[0];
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
    // Section lines carry the bare type, options quoted values, lists
    // their quoted items.
    for (const auto& [key, vals] : g_conf) {
      if (key.rfind(a[1] + ".", 0) != 0) continue;
      bool section = key.find('.', a[1].size() + 1) == std::string::npos;
      reply += key + "=";
      for (size_t i = 0; i < vals.size(); i++)
        reply += (i ? " " : "") + (section ? vals[i] : show_quote(vals[i]));
      reply += "\n";
    }
  }
  return 0;
}

int fake_uci(const char* const* argv, const char* input, char* out, size_t cap, int) {
  g_processes++;
  std::vector<std::string> a;
  for (int i = 1; argv[i]; i++)
    if (strcmp(argv[i], "-q") != 0) a.push_back(argv[i]);
  std::string reply;
  int rc = 0;
  if (a[0] == "batch") {
    EXPECT_NE(input, nullptr);
    std::string text = input ? input : "";
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      std::vector<std::string> words = batch_words(text.substr(at, nl - at));
      if (!words.empty()) fake_cmd(words, reply);
      at = nl + 1;
    }
  } else {
    rc = fake_cmd(a, reply);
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
    g_processes = 0;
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
  EXPECT_EQ(g_processes, 2);  // one show for the reads, one batch for the writes
}

TEST_F(Registry, AwkwardValuesSurviveTheBatch) {
  // Quotes, backslashes and blanks travel inside the batch; a newline is
  // not trusted to a batch line and goes as a command of its own, in order.
  const std::vector<std::string> values = {"it's", "a \"b\" c", "back\\slash '\\''", "two\nlines", "",
                                           "tab\there", "'"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    TearDown();  // a fresh configuration and modem for each value
    SetUp();
    copy_trunc(p.manufacturer, sizeof p.manufacturer, v.c_str());
    string_set_add(&p.modes, v.c_str());
    reg();
    EXPECT_EQ(get("tarvex.1_1.manufacturer"), v);
    EXPECT_EQ(get("tarvex.1_1.modes"), v.empty() ? "qmi|mbim" : "qmi|mbim|" + v);  // "" is no mode
    EXPECT_EQ(get("tarvex.1_1.at_port"), "/dev/ttyUSB3");  // later writes still land after it
  }
}

TEST(UciListing, AnswersAsGetWould) {
  uci_listing l;
  copy_trunc(l.text, sizeof l.text,
             "tarvex.main=tarvex\n"
             "tarvex.main.modem_count=' 2 '\n"
             "tarvex.a=modem-device\n"
             "tarvex.a.descr='first\ntarvex.a.name='\\''fake'\\'''\n"
             "tarvex.a.name='it'\\''s'\n"
             "tarvex.a.ports='/dev/x' 'has space' 'y'\n"
             "tarvex.@slot[0]=modem-slot\n"
             "tarvex.@slot[0].slot='1-1'\n"
             "tarvex.@slot[0].alias='roof'\n");
  l.complete = true;
  const struct {
    const char* key;
    int rc;
    const char* value;
  } cases[] = {
      {"tarvex.main.modem_count", 0, "2"},  // trimmed as uci_get trims
      {"tarvex.a", 0, "modem-device"},
      {"tarvex.a.name", 0, "it's"},  // not the look-alike inside descr
      {"tarvex.a.descr", 0, "first\ntarvex.a.name='fake'"},
      {"tarvex.a.ports", 0, "/dev/x 'has space' y"},
      {"tarvex.a.none", 1, ""},
      {"tarvex.b", 1, ""},
  };
  for (const auto& t : cases) {
    char out[128];
    EXPECT_EQ(uci_listing_get(&l, t.key, out, sizeof out), t.rc) << t.key;
    EXPECT_STREQ(out, t.value) << t.key;
  }
  char alias[32];
  uci_listing_slot_option(&l, "1-1", "alias", alias, sizeof alias);
  EXPECT_STREQ(alias, "roof");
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
