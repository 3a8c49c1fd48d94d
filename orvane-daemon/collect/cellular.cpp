/*
 * Puts a fixed series of bus questions to each configured modem and folds the replies into one
 * record per modem. collectCellular supplies the real fetch and sleep, buildCellular walks the
 * sections, and collectModem keeps a ModemBuild that the fold functions fill in turn. The order of
 * the folds matters, because some replace what an earlier reply gave and others only fill its
 * gaps. RSRP samples outlive the cycle in cellularSeriesStore under the section name. A modem
 * whose replies never set hasData gives no record and loses its samples.
 */
#include "collect/cellular.h"

#include <algorithm>
#include <thread>

#include <orv/json.h>
#include <orv/text.h>

#include "collect/cellular_read.h"
#include "paths.h"

namespace orvd::collect {
namespace {

using namespace std::chrono_literals;
using orv::json::Value;
using snapshot::CellularModem;


bool contains(std::string_view s, std::string_view part) { return s.find(part) != s.npos; }

// The state of one modem while its replies are folded in.
struct ModemBuild {
  CellularModem m;
  snapshot::CellularModemCaps caps;
  // Set once a reply proves that the modem answers. The replies about mode, preference and band
  // locks do not set it, so they alone never make a record.
  bool hasData = false;
};

void foldBaseInfo(ModemBuild& b, const std::vector<modemInfoItem>& items) {
  CellularModem& m = b.m;
  m.model = itemValue(items, {"name", "model", "module"});
  m.vendor = orv::text::lowerASCII(itemValue(items, {"manufacturer", "vendor"}));
  m.firmware = itemValue(items, {"revision", "firmware", "version"});
  // The capability follows the reading: "41.5C" gives 41.5 and sets it, "N/A" does neither.
  if (auto t = numericPrefix(itemValue(items, {"temperature"}))) {
    m.tempC = t->value;
    b.caps.temp = true;
  }
  m.atPort = itemValue(items, {"at_port", "at port"});
  m.connectStatus = itemValue(items, {"connect_status", "connect status"});
  // Taken as reported: families that give volts get a small number here.
  if (auto v = intValue(itemValue(items, {"voltage"}))) m.voltageMv = *v;
}

void foldNetworkInfo(ModemBuild& b, const std::vector<modemInfoItem>& items) {
  CellularModem& m = b.m;
  m.operatorName = itemValue(items, {"isp", "operator", "network operator"});
  m.networkType = itemValue(items, {"network type", "network_type"});
  if (auto v = intValue(itemValue(items, {"cqi ul", "cqi_ul"}))) m.cqiUl = *v;
  if (auto v = intValue(itemValue(items, {"cqi dl", "cqi_dl"}))) m.cqiDl = *v;
  if (auto v = intValue(itemValue(items, {"ambr ul", "ambr_ul"}))) m.ambrUl = *v;
  if (auto v = intValue(itemValue(items, {"ambr dl", "ambr_dl"}))) m.ambrDl = *v;
  // A first value only: foldCurrentBand runs later and replaces it when its reply names a mode.
  std::string mode = itemValue(items, {"network type", "network_mode", "network mode"});
  if (!mode.empty()) m.networkMode = normalizeNetworkMode(mode);

  snapshot::CellularDial dial;
  dial.ipv4 = itemValue(items, {"ip address", "ipv4", "ip addr", "ip"});
  if (auto r = rateBps(itemValue(items, {"rx rate", "download rate"}))) dial.rxBps = *r;
  if (auto r = rateBps(itemValue(items, {"tx rate", "upload rate"}))) dial.txBps = *r;
  // An empty dial is not stored, so that collectModem can tell a missing one and report it.
  if (!dial.ipv4.empty() || dial.rxBps > 0 || dial.txBps > 0) m.dial = std::move(dial);
}

// Quality from RSRP in dBm: within the modem's own range when it gives a
// sane one, else over the usual -140..-44 dBm span.
double rsrpQuality(int64_t rsrp, const modemInfoItem& item) {
  auto lo = numericPrefix(item.Min), hi = numericPrefix(item.Max);
  // The strict comparison also keeps the divisor above zero. For -100 dBm a range of -120..-80
  // gives 20 / 40 = 50 %, while the usual span gives 40 / 96, about 42 %.
  double q = (lo && hi && lo->value < hi->value)
                 ? (double(rsrp) - lo->value) / (hi->value - lo->value) * 100
                 : (double(rsrp) + 140) / 96 * 100;
  // Readings outside the span stay within 0..100: -150 dBm on the usual span would come to about
  // -10 %.
  return round1(std::clamp(q, 0.0, 100.0));
}

void foldCellInfo(ModemBuild& b, const std::string& section,
                  const std::vector<modemInfoItem>& items, cellularSeriesStore& store) {
  snapshot::CellularSignal sig;
  const modemInfoItem* rsrpItem = findItem(items, {"rsrp"});
  if (rsrpItem) sig.rsrp = intValue(rsrpItem->Value);
  if (auto v = numericPrefix(itemValue(items, {"rsrq"}))) sig.rsrq = v->value;
  if (auto v = numericPrefix(itemValue(items, {"sinr"}))) sig.sinr = v->value;
  sig.rssi = intValue(itemValue(items, {"rssi"}));
  // sig.rsrp is only ever set from rsrpItem, so the pointer is not null here.
  if (sig.rsrp) {
    sig.qualityPct = rsrpQuality(*sig.rsrp, *rsrpItem);
    // Pushed before the slice is taken, so the series ends with the current sample. A reply
    // without RSRP adds nothing, and the series then has no mark for the gap.
    store.push(section, *sig.rsrp);
    sig.series = snapshot::CellularSeries{.step = cellSeriesStep, .rsrp = store.slice(section)};
  }
  if (sig.rsrp || sig.rsrq || sig.sinr || sig.rssi) b.m.signal = std::move(sig);

  snapshot::CellularCellInfo ci;
  ci.networkMode = itemValue(items, {"network_mode", "network mode"});
  ci.duplex = itemValue(items, {"duplex mode", "duplex"});
  ci.mcc = itemValue(items, {"mcc"});
  ci.mnc = itemValue(items, {"mnc"});
  ci.tac = itemValue(items, {"tac"});
  ci.cellId = itemValue(items, {"cell id", "cell_id"});
  ci.pci = itemValue(items, {"physical cell id", "pci"});
  ci.arfcn = itemValue(items, {"arfcn"});
  ci.band = itemValue(items, {"band"});
  ci.ulBandwidth = itemValue(items, {"ul bandwidth", "ul_bandwidth"});
  ci.dlBandwidth = itemValue(items, {"dl bandwidth", "dl_bandwidth"});
  ci.scs = itemValue(items, {"scs"});
  // Other fields alone, such as the band, do not make a record here; foldCurrentBand can still
  // create one from its first cell.
  if (!ci.networkMode.empty() || !ci.duplex.empty() || !ci.mcc.empty() || !ci.cellId.empty())
    b.m.cellInfo = std::move(ci);
}

// Must run after foldNetworkInfo and foldCellInfo: it overrides the mode of the first and fills
// gaps in the record that the second stores whole.
void foldCurrentBand(ModemBuild& b, const CurrentBand& cb) {
  CellularModem& m = b.m;
  b.hasData = true;
  b.caps.currentBand = cb.status != "unsupported";
  if (!cb.cells.empty()) {
    m.servingCells = cb.cells;
    // Registration needs both a serving cell and the status "ok"; a status without cells leaves it
    // unset.
    m.registered = cb.status == "ok";
  }
  if (!cb.mode.empty()) m.networkMode = cb.mode;
  if (cb.cells.empty()) return;
  if (!m.cellInfo) m.cellInfo.emplace();
  snapshot::CellularCellInfo& ci = *m.cellInfo;
  const snapshot::CellularCell& first = cb.cells.front();
  // Values from cell_info win; the first serving cell only supplies what is still empty.
  auto fill = [](std::string& field, const std::string& from) {
    if (field.empty()) field = from;
  };
  fill(ci.pci, first.pci);
  fill(ci.arfcn, first.channel);
  fill(ci.band, first.band);
  fill(ci.ulBandwidth, first.ulBandwidth);
  fill(ci.dlBandwidth, first.dlBandwidth);
  fill(ci.scs, first.scs);
}

void foldDialStatus(ModemBuild& b, std::string_view reply) {
  auto v = orv::json::parse(reply);
  if (!v || !v->is_object()) return;
  auto running = jsonBool(orv::json::Record(*v).member("running"));
  // Without a readable "running" nothing is touched, so a dial record from network_info stays as
  // it was.
  if (!running) return;
  b.hasData = true;
  // network_info may have stored an address and rates already; they are kept and only the running
  // state is added.
  if (!b.m.dial) b.m.dial.emplace();
  b.m.dial->running = *running;
}

void foldStats(ModemBuild& b, std::string_view reply) {
  auto v = orv::json::parse(reply);
  if (!v) return;
  orv::json::Record r(*v);
  int64_t updatedAt = 0, rx = 0, tx = 0;
  r.get("updated_at", updatedAt).get("total_rx_bytes", rx).get("total_tx_bytes", tx);
  if (!r.ok()) return;
  b.hasData = true;
  snapshot::CellularTraffic t;
  // A missing or unreadable flag counts as not available. The record then carries the update time
  // but not the totals, and the stats capability is not set.
  t.available = jsonBool(r.member("available")).value_or(false);
  t.updatedAt = updatedAt;
  if (t.available) {
    t.rxBytes = rx;
    t.txBytes = tx;
    b.caps.stats = true;
  }
  // Replaces the whole traffic record, so this has to run before foldResetSchedule, which adds its
  // part to it.
  b.m.traffic = std::move(t);
}

void foldResetSchedule(ModemBuild& b, std::string_view reply) {
  auto v = orv::json::parse(reply);
  if (!v) return;
  orv::json::Record r(*v);
  snapshot::CellularReset reset;
  r.get("enabled", reset.enabled).get("reset_type", reset.type).get("hour", reset.hour)
      .get("day", reset.day);
  if (!r.ok()) return;
  b.hasData = true;
  if (!b.m.traffic) b.m.traffic.emplace();
  b.m.traffic->reset = std::move(reset);
}

// Creates the record on first use, so a modem that gave no setting has none.
snapshot::CellularSettings& settings(CellularModem& m) {
  if (!m.settings) m.settings.emplace();
  return *m.settings;
}

}  // namespace

// cellularUbusFetch puts the name into its JSON argument without escaping, so a quote or backslash
// must never be allowed here.
bool validModemSection(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::vector<std::string> parseModemSections(std::string_view listing) {
  std::vector<std::string> names;
  for (const orv::text::UciLine& l : orv::text::parseUciShow(listing)) {
    // Two parts mean the line that declares a section, `tarvex.NAME=modem-device`; option lines
    // have more parts and are skipped.
    if (l.value != "modem-device" || l.parts.size() != 2 || l.parts[0] != "tarvex" ||
        !validModemSection(l.parts[1]))
      continue;
    names.push_back(l.parts[1]);
  }
  std::ranges::sort(names);
  // Cut after sorting, so the same sections are kept whatever the order of the listing: e, b, a,
  // d, c always gives a, b, c, d.
  if (names.size() > maxModems) names.resize(maxModems);
  return names;
}

ModemResult collectModem(const std::string& section, const CellFetch& fetch,
                         cellularSeriesStore& store, const CellPause& pause) {
  ModemResult res;
  ModemBuild b;
  b.m.id = section;
  // Assumed for every modem; no reply confirms or withdraws these two.
  b.caps.at = b.caps.sms = true;
  // An alias of b.m, so what the folds write through b is visible here at once.
  CellularModem& m = b.m;

  // Every call waits first; a failed required call is reported, a failed
  // optional one is not. Either way it gives no reply ("").
  auto call = [&](const char* method, bool required) -> std::string {
    pause(paths::cellularCallPause);
    auto r = fetch(method, section);
    if (r) return std::move(*r);
    if (required) res.errors.push_back("cellular: " + section + "." + method + " failed");
    return {};
  };
  // Only a failed call is reported. A reply that arrives but holds no items adds no error and does
  // not count as data.
  auto items = [&](const char* method) {
    auto list = parseModemInfo(call(method, true));
    if (!list.empty()) b.hasData = true;
    return list;
  };

  if (auto base = items("base_info"); !base.empty()) foldBaseInfo(b, base);
  if (auto net = items("network_info"); !net.empty()) foldNetworkInfo(b, net);
  if (auto cell = items("cell_info"); !cell.empty()) foldCellInfo(b, section, cell, store);
  if (auto cb = parseCurrentBand(call("get_current_band", true))) foldCurrentBand(b, *cb);
  foldDialStatus(b, call("dial_status", true));
  foldStats(b, call("get_stats", true));
  foldResetSchedule(b, call("get_traffic_reset_schedule", false));

  snapshot::CellularSIM sim;
  if (auto simItems = items("sim_info"); !simItems.empty()) {
    sim.status = itemValue(simItems, {"sim status", "status"});
    sim.slot = itemValue(simItems, {"sim slot", "slot"});
    sim.isp = itemValue(simItems, {"isp", "internet service provider"});
    // The SIM's provider stands in only when network_info named no operator.
    if (m.operatorName.empty()) m.operatorName = sim.isp;
  }
  if (auto sw = parseSupportSwitch(call("get_sim_switch_capabilities", false))) {
    b.hasData = true;
    sim.switchable = b.caps.simSwitch = *sw;
  }
  if (std::string slot = parseSimSlot(call("get_sim_slot", false)); !slot.empty()) {
    b.hasData = true;
    // The dedicated call overrides the slot that sim_info gave.
    sim.slot = std::move(slot);
  }
  // The switch capability alone does not make a SIM record; it still reaches the reader through
  // capabilities.
  if (!sim.status.empty() || !sim.slot.empty() || !sim.isp.empty()) m.sim = std::move(sim);

  if (std::string mode = stringField(call("get_mode", false), {"mode"}); !mode.empty())
    settings(m).usbMode = std::move(mode);
  if (std::string prefer = parseNetworkPrefer(call("get_network_prefer", false)); !prefer.empty())
    settings(m).prefer = std::move(prefer);
  if (auto locks = parseLockband(call("get_lockband", false)); !locks.empty())
    settings(m).lockband = std::move(locks);
  // The raw text is only searched for a sign that the modem answered; nothing from it is stored.
  if (std::string caps = call("get_reboot_caps", false);
      contains(caps, "hard") || contains(caps, "soft"))
    b.hasData = true;

  if (!b.hasData) {
    // A modem that comes back later starts a new series instead of continuing old samples. The
    // empty result also leaves out the errors gathered above, so an absent modem is not reported
    // call by call.
    store.drop(section);
    return {};
  }

  bool dialRunning = m.dial && m.dial->running;
  // A missing signal or dial is worth reporting only when something else shows the modem to be
  // online; an idle modem may lack both.
  if (m.registered || dialRunning || !m.servingCells.empty()) {
    if (!m.signal) res.errors.push_back("cellular: " + section + ".signal missing (upstream key drift?)");
    if (!m.dial) res.errors.push_back("cellular: " + section + ".dial missing (upstream key drift?)");
  }
  // Families without current-band support only show registration through
  // a signal and a running data connection.
  if (!m.registered && m.signal && !b.caps.currentBand && dialRunning) m.registered = true;

  // Set last, when all folds are done. buildCellular dereferences it without a check, so a
  // returned modem must have it.
  m.capabilities = b.caps;
  res.modem = std::move(m);
  return res;
}

CellularResult buildCellular(const std::vector<std::string>& sections, const CellFetch& fetch,
                             cellularSeriesStore& store,
                             std::chrono::system_clock::time_point now, const CellPause& pause) {
  CellularResult out;
  snapshot::Cellular& c = out.cellular;
  c.available = true;
  c.updated = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The summary's flags are the union over the modems: one modem with a temperature reading is
  // enough to set temp.
  snapshot::CellularCaps caps;
  for (const std::string& section : sections) {
    ModemResult r = collectModem(section, fetch, store, pause);
    out.errors.insert(out.errors.end(), r.errors.begin(), r.errors.end());
    if (!r.modem) continue;
    const snapshot::CellularModemCaps& mc = *r.modem->capabilities;
    caps.at |= mc.at;
    caps.sms |= mc.sms;
    caps.simSwitch |= mc.simSwitch;
    caps.stats |= mc.stats;
    caps.temp |= mc.temp;
    c.modems.push_back(std::move(*r.modem));
  }
  c.capabilities = caps;
  return out;
}

// Sleeps on the calling thread before each of the fourteen calls per modem, up to 56 times with
// four modems, so it belongs in the slow cycle.
snapshot::Cellular collectCellular(std::chrono::system_clock::time_point now,
                                   cellularSeriesStore& store, UciShows& uci,
                                   const Env& env) {
  std::vector<std::string> sections = modemSections(uci, env);
  if (sections.empty()) return snapshot::Cellular{};
  CellFetch fetch = [&env](std::string_view method, std::string_view section) {
    return cellularUbusFetch(method, section, env);
  };
  CellPause pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  CellularResult r = buildCellular(sections, fetch, store, now, pause);
  // buildCellular marks its record available even without modems, so the default record is
  // returned instead.
  if (r.cellular.modems.empty()) return snapshot::Cellular{};
  r.cellular.errors = std::move(r.errors);
  // A member of a local is not moved implicitly on return, hence the explicit move.
  return std::move(r.cellular);
}

}  // namespace orvd::collect
