/*
 * Runs the cellular collector against recorded replies of three modem families (xm5200, km62, tv7)
 * and against small replies written in place. FakeModem answers one section's calls and records
 * them together with the pauses; its collect passes both to collectModem, along with a series
 * store owned by the test, so signal history lasts as long as that store. FakeRouter puts the same
 * modems behind fake uci and ubus commands for the tests of collectCellular. Errors are compared
 * as exact texts in order, so a change of wording or of the call sequence shows up here.
 */
#include "collect/cellular.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <orv/json.h>

#include "tests/bus_fake.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;

// This list serves twice: it names the fixture files to load, and it is the exact sequence of
// calls the collector is expected to make. Its order therefore matters.
const std::vector<std::string> kMethods = {
    "base_info",   "network_info",   "cell_info",
    "get_current_band", "dial_status", "get_stats",
    "get_traffic_reset_schedule", "sim_info", "get_sim_switch_capabilities",
    "get_sim_slot", "get_mode",     "get_network_prefer",
    "get_lockband", "get_reboot_caps",
};

// Without ORV_SOURCE_DIR the path is relative, so the tests then have to be started from the
// source root.
std::string fixtureDir() {
  const char* src = std::getenv("ORV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/sim/fixtures/cellular/";
}

// A modem service for one section: replies by method, some methods failing,
// every call recorded.
struct FakeModem {
  std::map<std::string, std::string> replies;
  // A method listed here fails even if a reply for it exists, which lets a test break one call of
  // a complete family.
  std::set<std::string> failing;
  std::vector<std::string> calls;
  std::vector<std::chrono::milliseconds> pauses;

  static FakeModem family(const std::string& name) {
    FakeModem f;
    for (const std::string& m : kMethods) {
      std::ifstream in(fixtureDir() + name + "/" + m + ".json");
      if (!in) continue;  // the family lacks the method: the call fails
      std::stringstream ss;
      ss << in.rdbuf();
      f.replies[m] = ss.str();
    }
    // Without this check a wrong directory would look just like a modem on which every call fails.
    EXPECT_FALSE(f.replies.empty()) << "no fixtures for " << name;
    return f;
  }

  // The returned function keeps a pointer to this object, so the FakeModem must outlive it and
  // must not be moved meanwhile. The section is copied.
  CellFetch fetch(const std::string& wantSection) {
    return [this, wantSection](std::string_view method,
                               std::string_view section) -> std::expected<std::string, std::string> {
      EXPECT_EQ(section, wantSection);
      // The call is recorded before its outcome is decided, so failed calls appear in calls as
      // well.
      calls.emplace_back(method);
      auto it = replies.find(std::string(method));
      if (failing.count(std::string(method)) || it == replies.end())
        return std::unexpected("ubus tarvex " + std::string(method) + ": exit status 253");
      return it->second;
    };
  }
  // Pauses are noted and not slept, which keeps the tests fast and lets them check the lengths.
  CellPause pause() {
    return [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
  // The store comes from the caller: passing the same one again continues the history, a new one
  // starts it afresh.
  ModemResult collect(const std::string& section, cellularSeriesStore& store) {
    return collectModem(section, fetch(section), store, pause());
  }
};

// Builds a modem_info reply from key and value pairs. Both are pasted in unescaped, so they must
// not contain quotes or backslashes.
std::string items(std::initializer_list<std::pair<const char*, const char*>> kv) {
  std::string out = R"({"modem_info":[)";
  for (auto [k, v] : kv) {
    // The opening text ends in '[' and each entry in '}', so a comma is added only from the second
    // entry on.
    if (out.back() == '}') out += ',';
    out += std::string(R"({"key":")") + k + R"(","value":")" + v + R"("})";
  }
  return out + "]}";
}

TEST(Cellular, SectionsFromUciListing) {
  // Beside four good sections the listing holds lines that must be skipped: one padded with
  // blanks, a hyphen in the name, a name of 33 characters, an anonymous section, another type and
  // another package. A quoted type is accepted, and so is a name that starts with a digit.
  const char* listing =
      "tarvex.main=tarvex\n"
      "tarvex.main.modem_count='6'\n"
      "tarvex.modem_b=modem-device\n"
      "tarvex.modem_b.name='xm5200'\n"
      "tarvex.modem_a='modem-device'\n"
      "  tarvex.zz=modem-device  \n"
      "tarvex.5g=modem-device\n"
      "tarvex.x1=modem-device\n"
      "tarvex.bad-name=modem-device\n"
      "tarvex.abcdefghijabcdefghijabcdefghijabc=modem-device\n"
      "tarvex.@modem-device[0]=modem-device\n"
      "tarvex.slot1=modem-slot\n"
      "network.wan=modem-device\n";
  // The result is sorted by name: modem_a comes before modem_b although it is listed after it.
  EXPECT_EQ(parseModemSections(listing),
            (std::vector<std::string>{"5g", "modem_a", "modem_b", "x1"}));
  EXPECT_TRUE(parseModemSections("").empty());
  EXPECT_TRUE(validModemSection("abcdefghijabcdefghijabcdefghijab"));  // 32
  EXPECT_FALSE(validModemSection(""));
}

TEST(Cellular, AsksFourteenQuestionsInOrderEachAfterAPause) {
  FakeModem f = FakeModem::family("xm5200");
  cellularSeriesStore store;
  f.collect("modem0", store);
  EXPECT_EQ(f.calls, kMethods);
  // One pause per call, so 14 * 30 ms = 420 ms of waiting for a modem in each cycle.
  EXPECT_EQ(f.pauses, std::vector<std::chrono::milliseconds>(14, 30ms));
}

TEST(Cellular, LabelledFamily) {
  FakeModem f = FakeModem::family("xm5200");
  cellularSeriesStore store;
  ModemResult r = f.collect("modem0", store);
  ASSERT_TRUE(r.modem);
  EXPECT_TRUE(r.errors.empty());
  const snapshot::CellularModem& m = *r.modem;
  EXPECT_EQ(m.id, "modem0");
  EXPECT_EQ(m.model, "XM-5200");
  EXPECT_EQ(m.vendor, "nordale");
  EXPECT_EQ(m.firmware, "XM5200R01A03");
  EXPECT_EQ(m.tempC, 43.0);
  EXPECT_EQ(m.atPort, "/dev/ttyUSB2");
  EXPECT_EQ(m.connectStatus, "connected");
  EXPECT_EQ(m.voltageMv, 3812);
  EXPECT_EQ(m.operatorName, "Lattice Mobile");
  EXPECT_EQ(m.networkType, "NR5G-NSA");
  // The modem's own networkMode is a readable form of the reported NR5G-NSA, while cellInfo below
  // keeps the reported text.
  EXPECT_EQ(m.networkMode, "5G NSA");
  EXPECT_EQ(m.cqiUl, 9);
  EXPECT_EQ(m.cqiDl, 13);
  EXPECT_EQ(m.ambrUl, 50000);
  EXPECT_EQ(m.ambrDl, 200000);
  EXPECT_TRUE(m.registered);

  ASSERT_TRUE(m.signal);
  EXPECT_EQ(m.signal->rsrp, -95);
  // The share of -95 in the range -140 to -44 is 45 / 96 = 46.875, rounded to one decimal.
  EXPECT_EQ(m.signal->qualityPct, 46.9);
  EXPECT_EQ(m.signal->rsrq, -11.0);
  EXPECT_EQ(m.signal->sinr, 13.5);
  EXPECT_EQ(m.signal->rssi, -65);
  ASSERT_TRUE(m.signal->series);
  EXPECT_EQ(m.signal->series->step, 10);
  // The store is new, so the series holds just the point of this cycle.
  EXPECT_EQ(m.signal->series->rsrp, std::vector<int64_t>{-95});

  ASSERT_TRUE(m.cellInfo);
  EXPECT_EQ(m.cellInfo->networkMode, "NR5G-NSA");  // as the modem wrote it
  EXPECT_EQ(m.cellInfo->duplex, "FDD");
  EXPECT_EQ(m.cellInfo->mcc, "262");
  EXPECT_EQ(m.cellInfo->cellId, "0F3A801");
  EXPECT_EQ(m.cellInfo->pci, "101");
  EXPECT_EQ(m.cellInfo->ulBandwidth, "20 MHz");  // cell_info wins over the serving cell
  EXPECT_EQ(m.cellInfo->scs, "");                // neither gives one
  // Two serving cells belong to one non-standalone connection: the LTE band B3 and the 5G band
  // n78.
  ASSERT_EQ(m.servingCells.size(), 2u);
  EXPECT_EQ(m.servingCells[0].band, "B3");
  EXPECT_EQ(m.servingCells[1].band, "n78");
  EXPECT_EQ(m.servingCells[1].dlBandwidth, "100");

  ASSERT_TRUE(m.dial);
  EXPECT_TRUE(m.dial->running);
  EXPECT_EQ(m.dial->ipv4, "10.64.12.7");
  EXPECT_EQ(m.dial->rxBps, 1250000);
  EXPECT_EQ(m.dial->txBps, 250000);

  ASSERT_TRUE(m.traffic);
  EXPECT_TRUE(m.traffic->available);
  EXPECT_EQ(m.traffic->updatedAt, 1766548800);
  EXPECT_EQ(m.traffic->rxBytes, 123456789);
  EXPECT_EQ(m.traffic->txBytes, 2345678);
  ASSERT_TRUE(m.traffic->reset);
  EXPECT_TRUE(m.traffic->reset->enabled);
  EXPECT_EQ(m.traffic->reset->type, "monthly");
  EXPECT_EQ(m.traffic->reset->hour, 3);
  EXPECT_EQ(m.traffic->reset->day, 1);

  ASSERT_TRUE(m.sim);
  EXPECT_EQ(m.sim->status, "ready");
  EXPECT_EQ(m.sim->slot, "1");
  EXPECT_EQ(m.sim->isp, "Lattice Mobile");
  EXPECT_TRUE(m.sim->switchable);

  ASSERT_TRUE(m.settings);
  EXPECT_EQ(m.settings->usbMode, "rndis");
  EXPECT_EQ(m.settings->prefer, "4G+5G");
  EXPECT_EQ(m.settings->lockband, (std::vector<std::string>{"LTE:1,3,7", "NR:78"}));

  ASSERT_TRUE(m.capabilities);
  const auto& c = *m.capabilities;
  EXPECT_TRUE(c.at && c.sms && c.simSwitch && c.stats && c.currentBand && c.temp);
}

TEST(Cellular, FamilyWithUnitsInValuesAndNoCurrentBand) {
  FakeModem f = FakeModem::family("km62");
  cellularSeriesStore store;
  ModemResult r = f.collect("lte1", store);
  ASSERT_TRUE(r.modem);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  const snapshot::CellularModem& m = *r.modem;
  EXPECT_EQ(m.model, "KM-62 LTE");
  EXPECT_EQ(m.vendor, "kestrel");
  EXPECT_EQ(m.tempC, 41.5);
  EXPECT_EQ(m.voltageMv, 3);  // volts are taken as reported
  EXPECT_EQ(m.atPort, "/dev/ttyUSB3");
  EXPECT_EQ(m.operatorName, "Brightwave");
  EXPECT_EQ(m.networkMode, "LTE");
  ASSERT_TRUE(m.dial);
  EXPECT_TRUE(m.dial->running);
  EXPECT_EQ(m.dial->ipv4, "100.72.3.9");
  EXPECT_EQ(m.dial->rxBps, 1562500);
  EXPECT_EQ(m.dial->txBps, 100000);
  ASSERT_TRUE(m.signal);
  EXPECT_EQ(m.signal->rsrp, -97);
  // -97 lies 43 above -140, and 43 / 96 gives 44.8.
  EXPECT_EQ(m.signal->qualityPct, 44.8);
  EXPECT_EQ(m.signal->rsrq, -10.5);
  EXPECT_EQ(m.signal->rssi, -70);
  EXPECT_TRUE(m.servingCells.empty());
  // No current-band support, but a signal and a running dial.
  EXPECT_TRUE(m.registered);
  ASSERT_TRUE(m.traffic);
  EXPECT_TRUE(m.traffic->available);
  EXPECT_EQ(m.traffic->rxBytes, 987654);
  EXPECT_FALSE(m.traffic->reset);  // optional method missing: no error either
  ASSERT_TRUE(m.sim);
  EXPECT_EQ(m.sim->status, "READY");
  EXPECT_EQ(m.sim->slot, "2");
  EXPECT_FALSE(m.sim->switchable);
  ASSERT_TRUE(m.settings);
  EXPECT_EQ(m.settings->usbMode, "ecm");
  EXPECT_EQ(m.settings->prefer, "4G");
  EXPECT_EQ(m.settings->lockband, std::vector<std::string>{"LTE:2,4,12"});
  const auto& c = *m.capabilities;
  // A failed get_current_band would have left an error, and there is none, so this flag comes from
  // what the reply says and not from a failed call.
  EXPECT_FALSE(c.currentBand);
  EXPECT_FALSE(c.simSwitch);
  EXPECT_TRUE(c.stats && c.temp);
}

TEST(Cellular, FamilyRegisteredOnlyThroughCurrentBand) {
  FakeModem f = FakeModem::family("tv7");
  cellularSeriesStore store;
  ModemResult r = f.collect("nr0", store);
  ASSERT_TRUE(r.modem);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  const snapshot::CellularModem& m = *r.modem;
  EXPECT_EQ(m.model, "TV-7");
  EXPECT_EQ(m.firmware, "1.0.7");
  EXPECT_EQ(m.operatorName, "Northline");
  EXPECT_TRUE(m.registered);
  EXPECT_EQ(m.networkMode, "5G SA");
  ASSERT_TRUE(m.signal);
  // On the default range the same -95 would give 46.9. A result of 62.5 needs the narrower range
  // sent by the modem: from -120 to -80 it is 25 / 40.
  EXPECT_EQ(m.signal->qualityPct, 62.5);
  // The serving cell fills the cell record that cell_info left out.
  ASSERT_TRUE(m.cellInfo);
  EXPECT_EQ(m.cellInfo->pci, "233");
  EXPECT_EQ(m.cellInfo->arfcn, "520110");
  EXPECT_EQ(m.cellInfo->band, "n41");
  EXPECT_EQ(m.cellInfo->dlBandwidth, "100");
  EXPECT_EQ(m.cellInfo->scs, "30");
  // The mode is not among the fields filled from the serving cell, so it stays empty here.
  EXPECT_EQ(m.cellInfo->networkMode, "");
  ASSERT_TRUE(m.dial);
  // The dial record exists although nothing is connected. It is its presence that matters for the
  // drift check, not that it is running.
  EXPECT_FALSE(m.dial->running);
  ASSERT_TRUE(m.traffic);
  // Traffic works the same way: a record is there but marked unavailable, and the stats capability
  // follows it.
  EXPECT_FALSE(m.traffic->available);
  EXPECT_FALSE(m.capabilities->stats);
  ASSERT_TRUE(m.sim);
  EXPECT_EQ(m.sim->slot, "1");
  EXPECT_EQ(m.settings->prefer, "5G");
  EXPECT_FALSE(m.tempC);
  // The capability reflects whether a temperature was actually read.
  EXPECT_FALSE(m.capabilities->temp);
}

TEST(Cellular, FailedRequiredCallsAreReportedOptionalOnesAreNot) {
  // These seven calls must leave an error when they fail; the other seven are optional, as not
  // every family has them.
  const std::set<std::string> required = {"base_info", "network_info", "cell_info",
                                          "get_current_band", "dial_status", "get_stats",
                                          "sim_info"};
  // Breaks one call at a time on a modem that is otherwise complete, with a new store for each, so
  // that an error can only come from that call.
  for (const std::string& method : kMethods) {
    FakeModem f = FakeModem::family("xm5200");
    f.failing = {method};
    cellularSeriesStore store;
    ModemResult r = f.collect("modem0", store);
    ASSERT_TRUE(r.modem) << method;  // the other calls still count
    std::vector<std::string> want;
    // The error of the failed call comes first and the drift error after it; the vectors are
    // compared in order.
    if (required.count(method)) want.push_back("cellular: modem0." + method + " failed");
    // Registered, but the one call that gives the signal failed.
    if (method == "cell_info") want.push_back("cellular: modem0.signal missing (upstream key drift?)");
    EXPECT_EQ(r.errors, want) << method;
  }
  // What a failed call leaves out stays out; the rest is kept.
  FakeModem f = FakeModem::family("xm5200");
  f.failing = {"base_info", "sim_info"};
  cellularSeriesStore store;
  ModemResult r = f.collect("modem0", store);
  ASSERT_TRUE(r.modem);
  // Errors follow the order of the calls, so base_info is named before sim_info.
  EXPECT_EQ(r.errors, (std::vector<std::string>{"cellular: modem0.base_info failed",
                                                "cellular: modem0.sim_info failed"}));
  EXPECT_EQ(r.modem->model, "");
  EXPECT_EQ(r.modem->sim->slot, "1");  // get_sim_slot still answered
  EXPECT_EQ(r.modem->sim->status, "");
  EXPECT_EQ(r.modem->signal->rsrp, -95);
}

// A modem that yields nothing also has its series dropped from the store. When it comes back, its
// series starts anew and does not join points from before and after the gap.
TEST(Cellular, ModemWithoutDataIsLeftOutSilentlyAndLosesItsHistory) {
  cellularSeriesStore store;
  FakeModem f = FakeModem::family("xm5200");
  f.collect("modem0", store);
  f.collect("modem0", store);
  EXPECT_EQ(store.slice("modem0").size(), 2u);

  FakeModem dead = FakeModem::family("xm5200");
  for (const std::string& m : kMethods) dead.failing.insert(m);
  ModemResult r = dead.collect("modem0", store);
  EXPECT_FALSE(r.modem);
  // Seven required calls failed here, yet none is reported: errors count only for a modem that
  // gave some data.
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(store.slice("modem0").empty());

  // Replies that decode to nothing usable count as no data as well.
  FakeModem empty;
  // One reply is not JSON, and the others are empty objects or, below, carry a wrong type or an
  // empty status. Calls that succeed are thus not enough; at least one usable value is needed.
  for (const std::string& m : kMethods) empty.replies[m] = m == "base_info" ? "oops" : "{}";
  empty.replies["get_stats"] = R"({"updated_at":"soon"})";
  empty.replies["get_traffic_reset_schedule"] = R"({"hour":"3"})";
  empty.replies["get_current_band"] = R"({"current_band":{"status":""}})";
  EXPECT_FALSE(empty.collect("modem0", store).modem);
}

TEST(Cellular, SeriesGrowsPerCycleUpToSixty) {
  cellularSeriesStore store;
  FakeModem f = FakeModem::family("km62");
  ModemResult r;
  for (int i = 0; i < 3; ++i) r = f.collect("lte1", store);
  EXPECT_EQ(r.modem->signal->series->rsrp, (std::vector<int64_t>{-97, -97, -97}));
  for (int i = 0; i < 70; ++i) {
    // The string made by to_string lives until the end of this statement, so the pointer passed to
    // items stays valid while the reply is built.
    f.replies["cell_info"] = items({{"rsrp", std::to_string(-60 - i).c_str()}});
    r = f.collect("lte1", store);
  }
  // This refers into r, so r must not be assigned again while series is in use.
  const auto& series = r.modem->signal->series->rsrp;
  ASSERT_EQ(series.size(), 60u);
  // 73 points were added and the oldest 13 dropped: the three of -97 and those for i = 0 to 9. The
  // series therefore runs from -60 - 10 = -70 to -60 - 69 = -129.
  EXPECT_EQ(series.front(), -70);
  EXPECT_EQ(series.back(), -129);
  // Another modem keeps its own ring.
  FakeModem other = FakeModem::family("tv7");
  EXPECT_EQ(other.collect("nr0", store).modem->signal->series->rsrp, std::vector<int64_t>{-95});
}

// Quality is (rsrp - min) * 100 / (max - min), held within 0 to 100 and rounded to one decimal.
// For -130 between -140 and -40 that is 10 / 100, or 10 percent. A range that is missing,
// reversed, of zero width or unreadable gives way to -140 to -44. In the last case -95.9 is first
// cut to -95; unrounded it would give 45.9.
TEST(Cellular, QualityFromRsrp) {
  struct Case {
    const char* value;
    const char* min;
    const char* max;
    double want;
  };
  const Case cases[] = {
      {"-95", "-140", "-44", 46.9}, {"-95", "", "", 46.9},       {"-95", "-120", "-80", 62.5},
      {"-30", "", "", 100},         {"-150", "", "", 0},         {"-95", "-80", "-120", 46.9},
      {"-95", "-100", "-100", 46.9}, {"-95", "n/a", "-44", 46.9}, {"-130 dBm", "-140 dBm", "-40 dBm", 10},
      {"-95.9", "", "", 46.9},  // the integer RSRP is used
  };
  for (const Case& c : cases) {
    FakeModem f;
    // The key is in capitals here and in lower case in the series test; both are recognised.
    f.replies["cell_info"] = std::string(R"({"modem_info":[{"key":"RSRP","value":")") + c.value +
                             R"(","min_value":")" + c.min + R"(","max_value":")" + c.max + R"("}]})";
    cellularSeriesStore store;
    ModemResult r = f.collect("m", store);
    // A single answered call is enough for a modem to be kept.
    ASSERT_TRUE(r.modem && r.modem->signal) << c.value;
    EXPECT_EQ(r.modem->signal->qualityPct, c.want) << c.value << " " << c.min << ".." << c.max;
  }
}

TEST(Cellular, UpstreamKeyDrift) {
  // Registered through current-band, but neither a signal nor a connection
  // in the replies: the labels have probably changed upstream.
  FakeModem f = FakeModem::family("xm5200");
  f.replies["cell_info"] = items({{"Band", "B3"}});
  f.replies["network_info"] = items({{"ISP", "Lattice Mobile"}});
  f.failing = {"dial_status"};
  cellularSeriesStore store;
  ModemResult r = f.collect("modem0", store);
  ASSERT_TRUE(r.modem);
  // The failed dial_status appears twice: once as a failed call, and once as the missing dial
  // record of a registered modem.
  EXPECT_EQ(r.errors, (std::vector<std::string>{
                          "cellular: modem0.dial_status failed",
                          "cellular: modem0.signal missing (upstream key drift?)",
                          "cellular: modem0.dial missing (upstream key drift?)",
                      }));

  // A running dial alone also asks for a signal; an idle unregistered modem
  // asks for nothing.
  FakeModem dialOnly;
  // The text "on" counts as running, just as a JSON true would.
  dialOnly.replies["dial_status"] = R"({"running":"on"})";
  r = dialOnly.collect("m1", store);
  // Six of the seven required calls fail, since only dial_status has a reply. No dial error
  // follows, because that record is present.
  EXPECT_EQ(r.errors, (std::vector<std::string>{"cellular: m1.base_info failed",
                                                "cellular: m1.network_info failed",
                                                "cellular: m1.cell_info failed",
                                                "cellular: m1.get_current_band failed",
                                                "cellular: m1.get_stats failed",
                                                "cellular: m1.sim_info failed",
                                                "cellular: m1.signal missing (upstream key drift?)"}));
  EXPECT_FALSE(r.modem->registered);  // no signal: not taken as registered

  FakeModem idle;
  idle.replies["base_info"] = items({{"model", "X"}});
  idle.replies["dial_status"] = R"({"running":false})";
  // A status that is not empty proves support for the method, even though this modem is still
  // searching and so not registered.
  idle.replies["get_current_band"] = R"({"current_band":{"status":"searching","cells":[]}})";
  r = idle.collect("m2", store);
  ASSERT_TRUE(r.modem);
  EXPECT_FALSE(r.modem->registered);
  EXPECT_TRUE(r.modem->capabilities->currentBand);
  // The required calls without a reply still leave their errors, so only the absence of drift
  // errors is checked.
  for (const auto& e : r.errors) EXPECT_EQ(e.find("drift"), std::string::npos) << e;
}

// Only an accepted status counts as registration. The mode and the cells of the same reply are
// kept all the same, so a modem with limited service still shows what it sees.
TEST(Cellular, CurrentBandWithoutOkStatusIsNotRegistration) {
  FakeModem f = FakeModem::family("tv7");
  f.replies["get_current_band"] =
      R"({"current_band":{"status":"limited","network_mode":"LTE","cells":[{"pci":"7","band":"3"}]}})";
  cellularSeriesStore store;
  ModemResult r = f.collect("nr0", store);
  EXPECT_FALSE(r.modem->registered);
  EXPECT_EQ(r.modem->networkMode, "LTE");
  EXPECT_EQ(r.modem->servingCells.size(), 1u);
  // Serving cells without a dial record are drift; tv7 answers dial_status.
  EXPECT_TRUE(r.errors.empty());
}

TEST(Cellular, BuildCellularJoinsModems) {
  // Each section has its own modem: one complete, one with a failing call and one without replies.
  std::map<std::string, FakeModem> modems;
  modems["a"] = FakeModem::family("tv7");
  modems["b"] = FakeModem::family("km62");
  modems["b"].failing = {"network_info"};
  modems["c"] = FakeModem();  // nothing usable
  CellFetch fetch = [&](std::string_view method, std::string_view section) {
    // at() throws for a section not in the map, so a call for an unexpected name cannot pass
    // unnoticed.
    return modems.at(std::string(section)).fetch(std::string(section))(method, section);
  };
  cellularSeriesStore store;
  // The extra 900 ms show that updated is cut to whole seconds and not rounded up.
  auto now = std::chrono::system_clock::time_point(1766548800s + 900ms);
  CellularResult r = buildCellular({"a", "b", "c"}, fetch, store, now, [](auto) {});
  const snapshot::Cellular& c = r.cellular;
  EXPECT_TRUE(c.available);
  EXPECT_EQ(c.updated, 1766548800);
  ASSERT_EQ(c.modems.size(), 2u);
  EXPECT_EQ(c.modems[0].id, "a");
  EXPECT_EQ(c.modems[1].id, "b");
  // c left no errors behind, although all its calls failed; only the fault of a modem that was
  // kept is listed.
  EXPECT_EQ(r.errors, std::vector<std::string>{"cellular: b.network_info failed"});
  // The joined capabilities are true if any kept modem has them, so b alone is enough for stats
  // and temp, while simSwitch stays false because neither has it.
  ASSERT_TRUE(c.capabilities);
  EXPECT_TRUE(c.capabilities->at && c.capabilities->sms);
  EXPECT_TRUE(c.capabilities->stats);  // from b only
  EXPECT_TRUE(c.capabilities->temp);   // from b only
  EXPECT_FALSE(c.capabilities->simSwitch);
  EXPECT_TRUE(c.errors.empty());  // collectCellular moves the texts in
}

// collectCellular over a fake runner standing in for uci and ubus.
struct FakeRouter {
  std::string listing;
  // When set, uci exits with 1 but still prints the listing, so a test can tell whether the exit
  // status is heeded.
  bool uciFails = false;
  std::map<std::string, FakeModem> modems;
  // Holds the JSON argument of each ubus call in order, including calls that fail.
  std::vector<std::string> ubusArgs;
  std::chrono::milliseconds ubusLimit{0};

  // The runner keeps a pointer to this router, so the router must outlive the Env and stay where
  // it is.
  Env env() {
    Env e;
    e.run = [this](const std::vector<std::string>& argv, const orv::proc::Options& opt) {
      orv::proc::Result r;
      r.outcome = orv::proc::Outcome::Exited;
      r.exitCode = 0;
      if (argv == std::vector<std::string>{"uci", "-q", "show", "tarvex"}) {
        if (uciFails) r.exitCode = 1;
        r.output = listing;
        return r;
      }
      // Any command other than the uci listing has to be a ubus call of exactly five words, the
      // last being the JSON with the section.
      EXPECT_EQ(argv.size(), 5u);
      EXPECT_EQ(argv[0], "ubus");
      EXPECT_EQ(argv[1], "call");
      EXPECT_EQ(argv[2], "tarvex");
      ubusArgs.push_back(argv[4]);
      // Overwritten by each call, so after a run it holds the limit of the last one.
      ubusLimit = opt.timeout;
      auto arg = orv::json::parse(argv[4]);
      std::string section = arg ? arg->value("config_section", "") : "";
      auto it = modems.find(section);
      // A section without a modem fails each call. This is how a test gets a device that is listed
      // but silent.
      if (it == modems.end()) {
        r.exitCode = 252;
        return r;
      }
      // Going through the modem's own fetch applies its failing set and records the call there
      // too.
      auto reply = it->second.fetch(section)(argv[3], section);
      if (reply) r.output = *reply;
      else r.exitCode = 252;
      return r;
    };
    // The bus gets a copy of the same runner, so bus calls land in this router's records and a
    // non-zero exit becomes a failed call.
    e.bus = testing::busOverRunner(e.run);
    return e;
  }
};

// wwan1 is listed first, yet wwan0 is collected first, as sections are sorted by name.
TEST(Cellular, CollectCellularOverUciAndUbus) {
  FakeRouter router;
  router.listing = "tarvex.main=tarvex\ntarvex.wwan1=modem-device\ntarvex.wwan0=modem-device\n";
  router.modems["wwan0"] = FakeModem::family("xm5200");
  router.modems["wwan0"].failing = {"get_stats"};
  router.modems["wwan1"] = FakeModem::family("km62");
  cellularSeriesStore store;
  UciShows uci;
  Env env = router.env();
  snapshot::Cellular c = collectCellular(std::chrono::system_clock::time_point(100s), store, uci, env);
  EXPECT_TRUE(c.available);
  EXPECT_EQ(c.updated, 100);
  ASSERT_EQ(c.modems.size(), 2u);
  EXPECT_EQ(c.modems[0].id, "wwan0");
  EXPECT_EQ(c.errors, std::vector<std::string>{"cellular: wwan0.get_stats failed"});
  // Two modems at 14 calls each. The failing get_stats is counted too, and the first and last
  // arguments fit one modem being asked after the other.
  EXPECT_EQ(router.ubusArgs.size(), 28u);
  EXPECT_EQ(router.ubusArgs.front(), R"({"config_section":"wwan0"})");
  EXPECT_EQ(router.ubusArgs.back(), R"({"config_section":"wwan1"})");
  EXPECT_EQ(router.ubusLimit, 1000ms);
}

TEST(Cellular, CollectCellularUnavailable) {
  cellularSeriesStore store;
  auto now = std::chrono::system_clock::time_point(100s);
  // Everything has to be at its default, including updated: an unavailable snapshot carries no
  // time although now is 100 s.
  auto unavailable = [](const snapshot::Cellular& c) {
    return !c.available && c.updated == 0 && !c.capabilities && c.modems.empty() &&
           c.errors.empty();
  };
  UciShows uci1, uci2, uci3;  // one router each
  FakeRouter noUci;
  noUci.uciFails = true;
  // The listing does name a modem, so it is the exit status of uci that makes the result
  // unavailable.
  noUci.listing = "tarvex.wwan0=modem-device\n";
  EXPECT_TRUE(unavailable(collectCellular(now, store, uci1, noUci.env())));
  // Without sections from uci no modem is asked.
  EXPECT_TRUE(noUci.ubusArgs.empty());

  FakeRouter noSections;
  noSections.listing = "tarvex.main=tarvex\n";
  EXPECT_TRUE(unavailable(collectCellular(now, store, uci2, noSections.env())));

  // Every call fails: the modem is left out and, with none left, so are the
  // error texts.
  FakeRouter silent;
  silent.listing = "tarvex.wwan0=modem-device\n";
  EXPECT_TRUE(unavailable(collectCellular(now, store, uci3, silent.env())));
  // All 14 calls are made even though each one fails; the first failures do not cut the round
  // short.
  EXPECT_EQ(silent.ubusArgs.size(), 14u);
}

}  // namespace
}  // namespace orvd::collect
