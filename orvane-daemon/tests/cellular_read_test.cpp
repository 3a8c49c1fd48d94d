/*
 * Checks the small parsers that turn modem replies into typed values: labelled items, numbers with
 * units, loose booleans, network mode names, SIM slots, bands and band locks. Each test is mainly
 * a table of raw text and expected result, with the show overloads giving optional values and
 * lists one printable form. The common rule is tolerance: a reply that cannot be decoded gives an
 * empty result, never an exception or a partial guess.
 */
#include "collect/cellular_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace orvd::collect {
namespace {

// The overloads let a table hold plain text as the expected value. "none" marks an absent
// optional, so it stays distinct from 0 and false.
std::string show(std::optional<int64_t> v) { return v ? std::to_string(*v) : "none"; }
std::string show(std::optional<bool> v) { return v ? (*v ? "true" : "false") : "none"; }
// Joins with "|" because the entries themselves contain commas, as in "LTE:1,3". An empty list
// shows as "".
std::string show(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

// Labels are trimmed and compared without case, so " RSRP " answers to "rsrp", and values are
// trimmed too. The null entry still counts as an item, hence 4, and has to be passed over by the
// lookups.
TEST(CellularRead, ModemInfoLookupByLabelInItemOrder) {
  auto items = parseModemInfo(R"({"modem_info":[
      {"key":"model","value":" XM-5200 "},
      {"key":"name","value":"other"},
      {"key":" RSRP ","value":"-97","min_value":"-140","max_value":"-44"},
      null]})");
  ASSERT_EQ(items.size(), 4u);
  // Item order decides, not label order.
  EXPECT_EQ(itemValue(items, {"name", "model", "module"}), "XM-5200");
  const modemInfoItem* rsrp = findItem(items, {"rsrp"});
  ASSERT_NE(rsrp, nullptr);
  EXPECT_EQ(rsrp->Min, "-140");
  EXPECT_EQ(rsrp->Max, "-44");
  EXPECT_EQ(findItem(items, {"sinr"}), nullptr);
  EXPECT_EQ(itemValue(items, {"sinr"}), "");
}

// One value of the wrong type discards the whole list, not just its own item.
TEST(CellularRead, ModemInfoThatDoesNotDecodeGivesNoItems) {
  for (const char* reply : {
           "",
           "not json",
           "[]",
           R"({"other":[]})",
           R"({"modem_info":{"key":"x"}})",
           R"({"modem_info":[{"key":"rsrp","value":-97}]})",  // number where a string belongs
       }) {
    EXPECT_TRUE(parseModemInfo(reply).empty()) << reply;
  }
}

// Integers drop the fraction towards zero, so -0.5 becomes 0. Rates come out in bytes per second:
// "12.5 Mbps" is 12.5 * 1000000 / 8 = 1562500, while "3 MB/s" has a capital B and is not divided.
// A number without a unit is taken as bytes. A second point, as in "1.2.3", makes the text no
// number at all.
TEST(CellularRead, NumbersAndRates) {
  struct Case {
    const char* text;
    std::string number;  // numericPrefix value or "none"
    std::string integer;
    std::string rate;
  };
  const Case cases[] = {
      {"-97 dBm", "-97", "-97", "-97000000"},
      {"41.5C", "41.5", "41", "41"},
      {"3.8V", "3.8", "3", "3"},
      {"12.", "12", "12", "12"},
      {" -0.5 dB ", "-0.5", "0", "0"},
      {"+7", "7", "7", "7"},
      {"N/A", "none", "none", "none"},
      {"", "none", "none", "none"},
      {"--", "none", "none", "none"},
      {"1.2.3", "none", "none", "none"},
      {".", "none", "none", "none"},
      {"12.5 Mbps", "12.5", "12", "1562500"},
      {"3 MB/s", "3", "3", "3000000"},
      {"800", "800", "800", "800"},
      {"8 kbps", "8", "8", "1000"},
      {"2 KB/s", "2", "2", "2000"},
      {"1 Gbit/s", "1", "1", "125000000"},
      {"fast", "none", "none", "none"},
      {"99999999999999999999999", "1e+23", "none", "none"},
  };
  for (const Case& c : cases) {
    auto p = numericPrefix(c.text);
    // The stream prints six significant digits, which is why the huge value is listed as 1e+23. It
    // fits a double but not an int64_t, so the integer and the rate are both absent.
    std::ostringstream num;
    if (p) num << p->value; else num << "none";
    EXPECT_EQ(num.str(), c.number) << c.text;
    EXPECT_EQ(show(intValue(c.text)), c.integer) << c.text;
    EXPECT_EQ(show(rateBps(c.text)), c.rate) << c.text;
  }
  // The length covers "12.5" alone; the blank in front is not counted.
  EXPECT_EQ(numericPrefix(" 12.5 Mbps")->length, 4u);
}

// Strings are trimmed but case matters, so "True" is not a boolean. Of the numbers only the
// integers 0 and 1 count; 2 and 1.0 give none, not true.
TEST(CellularRead, LooseBooleans) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "true"},          {"true", "true"},    {R"("1")", "true"},  {R"("on")", "true"},
      {R"("yes")", "true"},   {R"("true")", "true"}, {R"(" on ")", "true"},
      {"0", "false"},         {"false", "false"},  {R"("0")", "false"}, {R"("no")", "false"},
      {R"("off")", "false"},  {R"("false")", "false"},
      {R"("True")", "none"},  {"2", "none"},       {"1.0", "none"},     {"null", "none"},
      {"[]", "none"},         {R"("")", "none"},
  };
  for (auto [raw, want] : cases) {
    auto v = orv::json::parse(raw);
    ASSERT_TRUE(v) << raw;
    EXPECT_EQ(show(jsonBool(&*v)), want) << raw;
  }
  // A null pointer is accepted and gives none, so a caller can pass on the result of a failed key
  // lookup.
  EXPECT_EQ(show(jsonBool(nullptr)), "none");
}

// Several spellings fold into one name. A text that is not recognised is kept, trimmed and in its
// own case, while "unknown" becomes empty.
TEST(CellularRead, NetworkModeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {" unknown ", ""},    {"2g", "GSM"},        {"GSM", "GSM"},
      {"3G", "WCDMA"},    {"wcdma", "WCDMA"},   {"4G", "LTE"},        {"lte", "LTE"},
      {"5g sa", "5G SA"}, {"NR SA", "5G SA"},   {"nr5g-sa", "5G SA"}, {"5G NSA", "5G NSA"},
      {"en-dc", "5G NSA"}, {"LTE+NR", "5G NSA"}, {"nr5g-nsa", "5G NSA"}, {" HSPA+ ", "HSPA+"},
      {"Cat-M1", "Cat-M1"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(normalizeNetworkMode(in), want) << in;
}

// Keys are tried in the order asked, and blank or non-string values are passed over: a is blank
// and b is a number, so c answers.
TEST(CellularRead, StringFieldsAndSimSlot) {
  EXPECT_EQ(stringField(R"({"mode":" rndis "})", {"mode"}), "rndis");
  EXPECT_EQ(stringField(R"({"a":"  ","b":5,"c":"x"})", {"a", "b", "c"}), "x");
  EXPECT_EQ(stringField(R"(["mode"])", {"mode"}), "");
  EXPECT_EQ(stringField("", {"mode"}), "");

  // The slot may also be a bare JSON string, but a number is not taken in either form. A blank
  // slot falls through to sim_slot, which comes before current_slot.
  const std::pair<const char*, const char*> slots[] = {
      {R"({"slot":"1"})", "1"},
      {R"({"slot":"","sim_slot":"2","current_slot":"3"})", "2"},
      {R"({"current_slot":" 3 "})", "3"},
      {R"("2")", "2"},
      {R"({"slot":2})", ""},
      {"2", ""},
      {"", ""},
  };
  for (auto [reply, want] : slots) EXPECT_EQ(parseSimSlot(reply), want) << reply;
}

// Six cells go in and the first four are kept. A band_name is preferred to band, so the first cell
// shows B3 and not 3; the second has no name and shows n78. The mode is normalised on the way.
TEST(CellularRead, CurrentBand) {
  auto cb = parseCurrentBand(R"({"current_band":{"status":"ok","network_mode":"NR5G-NSA",
      "cells":[{"role":"pcc","rat":"LTE","band":"3","band_name":"B3","channel":"1300","pci":"101",
                "ul_bandwidth":"20","dl_bandwidth":"20","scs":""},
               {"role":"scc","rat":"NR","band":"n78"},{"role":"s2"},{"role":"s3"},{"role":"s4"},
               {"role":"s5"}]}})");
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->status, "ok");
  EXPECT_EQ(cb->mode, "5G NSA");
  ASSERT_EQ(cb->cells.size(), 4u);
  EXPECT_EQ(cb->cells[0].band, "B3");
  EXPECT_EQ(cb->cells[0].channel, "1300");
  EXPECT_EQ(cb->cells[0].dlBandwidth, "20");
  EXPECT_EQ(cb->cells[1].band, "n78");
  EXPECT_EQ(cb->cells[3].role, "s3");

  // "unsupported" is an answer in its own right: the record exists without cells, unlike the
  // replies below, which give no record.
  auto unsupported = parseCurrentBand(R"({"current_band":{"status":"unsupported"}})");
  ASSERT_TRUE(unsupported);
  EXPECT_TRUE(unsupported->cells.empty());

  for (const char* reply : {
           "", R"({})", R"({"current_band":null})", R"({"current_band":{"status":""}})",
           R"({"current_band":"ok"})",
           R"({"current_band":{"status":"ok","cells":[{"pci":101}]}})",
           R"({"current_band":{"status":"ok","cells":{}}})",
       }) {
    EXPECT_FALSE(parseCurrentBand(reply)) << reply;
  }
}

// A value that is neither true nor false gives none, so an unclear answer is not mistaken for
// false.
TEST(CellularRead, SupportSwitchAndNetworkPrefer) {
  const std::pair<const char*, const char*> sw[] = {
      {R"({"supportSwitch":true})", "true"}, {R"({"supportSwitch":"0"})", "false"},
      {R"({"supportSwitch":2})", "none"},    {R"({"supportSwitch":null})", "none"},
      {R"({})", "none"},                     {"", "none"},
  };
  for (auto [reply, want] : sw) EXPECT_EQ(show(parseSupportSwitch(reply)), want) << reply;

  // The joined names run from the lower generation to the higher, even if the reply lists 5G
  // first. A prefer text wins over the switches and is kept with its blanks, but a prefer of the
  // wrong type empties the whole result.
  const std::pair<const char*, const char*> pref[] = {
      {R"({"network_prefer":{"3G":false,"4G":"1","5G":true}})", "4G+5G"},
      {R"({"network_prefer":{"5G":1,"2G":"on"}})", "2G+5G"},
      {R"({"prefer":" auto ","network_prefer":{"4G":true}})", " auto "},
      {R"({"network_prefer":{"4G":"maybe"}})", ""},
      {R"({"prefer":5,"network_prefer":{"4G":true}})", ""},
      {R"({"network_prefer":"4G"})", ""},
      {"", ""},
  };
  for (auto [reply, want] : pref) EXPECT_EQ(parseNetworkPrefer(reply), want) << reply;
}

// Entries come out in the order lock_band, bands, lte, nr, and an exact repeat is dropped, so
// "LTE:1,3" appears once. The class is put in upper case before lock_band. "unlock", "0" and
// blanks mean no lock. NR_Band is used only where nr is absent.
TEST(CellularRead, Lockband) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"band_class":"lte","lock_band":"1,3","lte":"1,3"})", "LTE:1,3"},
      {R"({"lock_band":"unlock","lte":"1,3,7","nr":""})", "LTE:1,3,7"},
      {R"({"lock_band":"41"})", "41"},
      {R"({"bands":["1","3"],"nr":"78"})", "1,3|NR:78"},
      {R"({"bands":"B3","NR_Band":"n41"})", "B3|NR:n41"},
      {R"({"nr":"78","NR_Band":"41"})", "NR:78"},
      {R"({"band_class":"nr","lock_band":"78","bands":"x","lte":"3","nr":"79"})",
       "NR:78|x|LTE:3|NR:79"},
      {R"({"band_class":"a","lock_band":"1","bands":"2","lte":"3","nr":"4","more":"5"})",
       "A:1|2|LTE:3|NR:4"},
      {R"({"lte":"0","nr":"UNLOCK"})", ""},
      {R"({"lte":3})", ""},
      {"", ""},
  };
  for (auto [reply, want] : cases) EXPECT_EQ(show(parseLockband(reply)), want) << reply;
}

}  // namespace
}  // namespace orvd::collect
