// Pure rules of the scan daemon: request lines, names, model texts, slot
// lookup, settings and log levels.
#include <gtest/gtest.h>

#include <string>

#include "identify.h"
#include "log.h"
#include "request.h"
#include "settings.h"
#include "string_set.h"
#include "text.h"
#include "uci.h"

namespace {

// Checks functions that work on text and values alone, mostly through tables of input and expected
// result. Requests and model texts are flattened into one string with bars between the parts, so a
// single comparison covers content, number and order. The tests share no state and can run in any
// order; the string sets they fill are freed again within the same test or helper.
std::string dump(const request& r) {
  std::string s = r.command;
  for (int i = 0; i < r.argc; i++) s += "|" + std::string(r.arg[i]);
  return s;
}

// Passes data and size rather than a C string, so that a NUL inside the text reaches the parser.
std::string parsed(const std::string& raw) {
  request r;
  request_parse(raw.data(), raw.size(), &r);
  return dump(r);
}

TEST(Request, Parse) {
  EXPECT_EQ(parsed("add 1-1 usb 10\n"), "add|1-1|usb|10");
  EXPECT_EQ(parsed("  \t status extra words here\r\n"), "status|extra|words|here");
  EXPECT_EQ(parsed(""), "");
  EXPECT_EQ(parsed("\n\n"), "");
  // A NUL ends the text.
  EXPECT_EQ(parsed(std::string("scan usb\0 30", 12)), "scan|usb");
  // Over-long words are cut at their field width; the rest of the word
  // becomes the next field.
  EXPECT_EQ(parsed(std::string(70, 'c')), std::string(63, 'c') + "|" + std::string(7, 'c'));
}

TEST(Request, CutAt511Bytes) {
  // The 512th byte (the 9 of 159) is not part of the request.
  std::string raw = "add 1-1 usb" + std::string(498, ' ') + "159";
  // 11 characters, 498 blanks and 3 digits make 512. If this sum changes, the cut no longer falls
  // inside the number.
  ASSERT_EQ(raw.size(), 512u);
  EXPECT_EQ(parsed(raw), "add|1-1|usb|15");
}

// Leading digits count and the rest is ignored, negative or non-numeric words give 0, and a number
// too large for an int stops at its maximum.
TEST(Request, Delay) {
  struct {
    const char* word;
    int delay;
  } cases[] = {{"", 0}, {"30", 30}, {"-5", 0}, {"x", 0}, {"7abc", 7}, {"+3", 3},
               {"99999999999", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(parse_delay(c.word), c.delay) << c.word;
}

TEST(Names, SectionFromSlot) {
  struct {
    const char* slot;
    const char* section;
  } cases[] = {{"1-1.2", "1_1_2"}, {"0000:01:00.0", "0000_01_00_0"}, {"2-1", "2_1"}, {"", ""}};
  for (const auto& c : cases) {
    char s[WW_SECTION_CAP];
    section_from_slot(c.slot, s, sizeof s);
    EXPECT_STREQ(s, c.section);
  }
  char s[WW_SECTION_CAP];
  // 200 characters are cut to 127, which leaves room for the terminator.
  section_from_slot(std::string(200, 'a').c_str(), s, sizeof s);
  EXPECT_EQ(strlen(s), 127u);
}

// Slots may hold hyphens, dots and colons, but no slash, and a name may not be just dots. Sections
// are stricter and refuse hyphens and dots too. The digit-only strings fail by length alone, with
// 34 characters for a slot and 33 for a section.
TEST(Names, PlainSlotsAndSections) {
  for (const char* ok : {"1-1", "2-1.3", "0000:01:00.0", "usb_a"}) EXPECT_TRUE(is_plain_slot(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "1-1/..", "a;b", "$(x)", "a'b", "a b",
                          "0123456789012345678901234567890123"})
    EXPECT_FALSE(is_plain_slot(bad)) << bad;
  for (const char* ok : {"1_1", "main_2", "0000_01_00_0"}) EXPECT_TRUE(is_plain_section(ok)) << ok;
  for (const char* bad : {"", "1-1", "a.b", "a;b", "@modem[0]", "012345678901234567890123456789012"})
    EXPECT_FALSE(is_plain_section(bad)) << bad;
}

// Two characters are dropped at each end and colons become dots: "0000:01:00.0" leaves "00:01:00",
// then "00.01.00". Texts of up to four characters come back unchanged, colon included, while
// "abcde" leaves only "c".
TEST(Names, PciShortId) {
  struct {
    const char* address;
    const char* id;
  } cases[] = {{"0000:01:00.0", "00.01.00"}, {"0000:03:00.0", "00.03.00"}, {"01:0", "01:0"},
               {"abcd", "abcd"}, {"abcde", "c"}};
  for (const auto& c : cases) {
    char id[64];
    pci_short_id(c.address, id, sizeof id);
    EXPECT_STREQ(id, c.id) << c.address;
  }
}

std::string models(const char* output) {
  string_set set;
  string_set_init(&set);
  extract_model_texts(output, &set);
  std::string s;
  for (size_t i = 0; i < set.count; i++) s += (i ? "|" : "") + std::string(set.items[i]);
  string_set_free(&set);
  return s;
}

// The echoed command and the final OK are not model texts. A +CGMM: prefix is removed, a quoted
// value ends at its closing quote, and a repeated line is kept once, in first-seen order.
TEST(Model, Texts) {
  EXPECT_EQ(models("AT+CGMM\r\n+CGMM: \"RM500Q-GL\"\r\n\r\nOK\r\n"), "RM500Q-GL");
  EXPECT_EQ(models("AT+CGMM\r\nVX520-GL\r\n\r\nOK\r\n"), "VX520-GL");
  EXPECT_EQ(models("+CGMM:MV32-W-A\r\nOK"), "MV32-W-A");
  EXPECT_EQ(models("Velmora\r\nVX520-GL\r\nVelmora\r\nOK\r\n"), "Velmora|VX520-GL");
  EXPECT_EQ(models("+CGMM: \"A\" tail\nOK\n"), "A");
  EXPECT_EQ(models("OK\r\n"), "");
  EXPECT_EQ(models(""), "");
}

// A model is also found inside longer text, as "xx MV31-W yy" shows, and several models may share
// a profile. Results are not simply lowercased: SIM8380G gives "SIM8380G-M2".
TEST(Model, AliasTable) {
  struct {
    const char* model;
    const char* profile;
  } cases[] = {
      {"RM500Q-GL", "rm500q-gl"},    {"MV32-W-A", "mv32-w-a"},      {"MV32-W-B", "mv32-w-b"},
      {"DP25-42843-47", "t99w640"},  {"xx MV31-W yy", "t99w175"},   {"T99W175", "t99w175"},
      {"SIM8380G", "SIM8380G-M2"},   {"NU313-M2", "srm821"},        {"M601", "n510m"},
      {"NL668-EAU", "nl668"},        {"FM350-GL-00", "fm350-gl"},   {"VX520-GL", "vx520-gl"},
  };
  for (const auto& c : cases) {
    char name[128];
    model_profile_name(c.model, name, sizeof name);
    EXPECT_STREQ(name, c.profile) << c.model;
  }
  char name[128];
  model_profile_name(std::string(300, 'Q').c_str(), name, sizeof name);
  EXPECT_EQ(strlen(name), 127u);
}

// The first matching section wins, so 1-1 gives cfg01a2b3 and not late. The whole value must
// match: 1-1.2 finds nothing although it begins with 1-1. Quotes may be single, double or absent,
// other packages such as network are skipped, and an empty slot matches an empty value.
TEST(SlotSection, Lookup) {
  const char* listing =
      "tarvex.main=tarvex\n"
      "tarvex.main.modem_count='1'\n"
      "tarvex.cfg01a2b3=slot\n"
      "tarvex.cfg01a2b3.slot='1-1'\n"
      "tarvex.cfg01a2b3.alias='wan_a'\n"
      "tarvex.pcie1.slot=\"0000:01:00.0\"\n"
      "tarvex.late.slot='1-1'\n"
      "tarvex.bare.slot=2-1\n"
      "network.x.slot='3-1'\n"
      "tarvex.q.slot=''\n";
  struct {
    const char* slot;
    const char* section;  // "" for none
  } cases[] = {{"1-1", "cfg01a2b3"}, {"0000:01:00.0", "pcie1"}, {"2-1", "bare"}, {"3-1", ""},
               {"1-1.2", ""},        {"", "q"}};
  for (const auto& c : cases) {
    char s[WW_SECTION_CAP] = "";
    bool found = find_slot_section_in(listing, c.slot, s, sizeof s);
    EXPECT_EQ(found, c.section[0] != 0) << c.slot;
    if (found) {
      EXPECT_STREQ(s, c.section) << c.slot;
    }
  }
}

// Text without a number reads as 0. For scan_workers and at_timeout_fast, 0 is out of range and
// leaves the default; for the retry settings it is valid, so "abc" gives 0 there and only a
// negative value falls back to 5.
TEST(Settings, Bounds) {
  struct {
    const char* key;
    const char* value;
    // A pointer to member lets one table check different fields; the loop reads the chosen one
    // with s.*c.field.
    int settings::*field;
    int expect;
  } cases[] = {
      {"scan_workers", "0", &settings::scan_workers, 4},
      {"scan_workers", "-2", &settings::scan_workers, 4},
      {"scan_workers", "abc", &settings::scan_workers, 4},
      {"scan_workers", "6", &settings::scan_workers, 6},
      {"scan_workers", "6x", &settings::scan_workers, 6},
      {"scan_workers", "100000", &settings::scan_workers, 16},  // bounded
      {"add_retry_max", "0", &settings::add_retry_max, 0},
      {"add_retry_max", "-1", &settings::add_retry_max, 5},
      {"add_retry_max", "abc", &settings::add_retry_max, 0},
      {"add_retry_delay", "0", &settings::add_retry_delay, 0},
      {"at_timeout_fast", "0", &settings::at_timeout_fast, 2},
      {"at_timeout_model", "20", &settings::at_timeout_model, 20},
      {"scan_log_level", "debug", &settings::log_level, LOG_LEVEL_DEBUG},
      {"scan_log_level", "", &settings::log_level, LOG_LEVEL_INFO},
  };
  for (const auto& c : cases) {
    settings s;
    // Rejected values are expected to leave the default, so every case starts from fresh ones.
    settings_defaults(&s);
    settings_apply(&s, c.key, c.value);
    EXPECT_EQ(s.*c.field, c.expect) << c.key << "=" << c.value;
  }
}

// Matching is case-sensitive and unknown words mean info. That is why "Error" gives 1 while
// "error" gives 4.
TEST(Log, Levels) {
  struct {
    const char* word;
    int level;
  } cases[] = {{"debug", 0}, {"info", 1}, {"INFO", 1}, {"verbose", 1}, {"notice", 2},
               {"warn", 3},  {"warning", 3}, {"err", 4}, {"error", 4}, {"Error", 1}};
  for (const auto& c : cases) EXPECT_EQ(parse_log_level(c.word), c.level) << c.word;
}

TEST(StringSet, OrderedDistinctOwned) {
  string_set set;
  string_set_init(&set);
  char buf[8] = "a";
  EXPECT_EQ(string_set_add(&set, buf), 1);
  buf[0] = 'z';  // copied on append
  EXPECT_EQ(string_set_add(&set, ""), 0);
  EXPECT_EQ(string_set_add(&set, "a"), 0);
  for (int i = 0; i < 20; i++) string_set_add(&set, std::to_string(i).c_str());
  // The "a" plus twenty numbers; the empty string and the second "a" added nothing.
  EXPECT_EQ(set.count, 21u);
  EXPECT_EQ(set.capacity, 32u);
  EXPECT_TRUE(string_set_remove(&set, "3"));
  EXPECT_FALSE(string_set_remove(&set, "3"));
  EXPECT_STREQ(set.items[0], "a");
  // Removal closes the gap and keeps the order: "2" stays at index 3 and "4" moves down from 5 to
  // 4.
  EXPECT_STREQ(set.items[3], "2");
  EXPECT_STREQ(set.items[4], "4");
  char joined[8];
  string_set_join(&set, " ", joined, sizeof joined);
  // "a 0 1 2" is 7 characters and fills the 8-byte buffer with its terminator; the remaining items
  // are cut off.
  EXPECT_STREQ(joined, "a 0 1 2");
  string_set_free(&set);
  EXPECT_EQ(set.count, 0u);
}

TEST(Text, Trim) {
  // An array rather than a pointer to a literal, because trimming writes into it. The blank
  // between x and y must survive.
  char s[] = " \t\v\f\r\nx y\n\r ";
  trim_in_place(s);
  EXPECT_STREQ(s, "x y");
}

}  // namespace
