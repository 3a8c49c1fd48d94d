// Encoding of the status document and its size limit.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "orv/json.h"
#include "snapshot/marshal.h"

namespace orvd::snapshot {

namespace {

using orv::json::Key;

// Writes records key by key in table order. Numbers without a JSON form
// (NaN, infinities) make the encoding fail, as no reader could parse them.
class Encoder {
 public:
  // Room for the last document and a little more, so that the output is
  // allocated once: documents of one router differ by a few bytes.
  Encoder() { w_.reserve(lastBytes.load(std::memory_order_relaxed) + 512); }

  // Ends the encoding and hands the text over. The text noted by num() is checked first, so a bad
  // number is reported by its kind and not by the general message below it.
  std::expected<std::string, std::string> finish() {
    if (!bad_.empty()) return std::unexpected(bad_);
    if (!w_.ok()) return std::unexpected(std::string("json: encoding failed"));
    // Read before take() gives the text away. Relaxed order is enough because the size only steers
    // the next encoder's reservation: a stale value costs memory or a reallocation, never a wrong
    // document.
    lastBytes.store(w_.size(), std::memory_order_relaxed);
    return w_.take();
  }

  // Walks the whole record in document order. An absent section is treated in one of two ways:
  // docker, clients and services keep their key with null, while bandix and cellular lose the key
  // altogether.
  void snapshot(const Snapshot& s) {
    w_.beginObject();
    key("v").value(s.v);
    key("ts").value(s.ts);
    key("interval").value(s.interval);
    key("collect_ms").value(s.collectMs);
    key("host");
    host(s.host);
    key("system");
    system(s.system);
    key("net");
    net(s.net);
    key("docker");
    if (s.docker) docker(*s.docker); else w_.null();
    key("clients");
    if (s.clients) clients(*s.clients); else w_.null();
    key("services");
    if (s.services) services(*s.services); else w_.null();
    if (s.bandix) {
      key("bandix");
      bandix(*s.bandix);
    }
    if (s.cellular) {
      key("cellular");
      cellular(*s.cellular);
    }
    key("errors").value(s.errors);
    w_.endObject();
  }

 private:
  // ---- primitives with the omit-when-empty rule
  orv::json::Writer& key(const Key& k) { return w_.key(k); }
  // Notes the first non-finite number and carries on, so callers need no error path in the middle
  // of an object; finish() then refuses the whole document. With NaN followed by -Inf, the error
  // names NaN.
  void num(double v) {
    if (!std::isfinite(v) && bad_.empty()) {
      bad_ = std::isnan(v) ? "json: unsupported value: NaN"
                           : (v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    }
    w_.value(v);
  }
  void str(const Key& k, const std::string& v) { key(k).value(v); }
  void int_(const Key& k, int64_t v) { key(k).value(v); }
  void boolean(const Key& k, bool v) { key(k).value(v); }
  // Doubles go through num() and not straight to value(), so that the finite check covers them.
  void numKey(const Key& k, double v) {
    key(k);
    num(v);
  }
  void strOmit(const Key& k, const std::string& v) {
    if (!v.empty()) str(k, v);
  }
  // Only 0 is left out; a negative number is written. A reader cannot tell a left-out 0 from a
  // value that was never found, so fields where that matters are optionals and are tested by the
  // caller instead.
  void intOmit(const Key& k, int64_t v) {
    if (v != 0) int_(k, v);
  }
  void boolOmit(const Key& k, bool v) {
    if (v) boolean(k, v);
  }
  // An empty list gives [], not null; callers decide about null before they get here.
  void ints(const std::vector<int64_t>& list) {
    w_.beginArray();
    for (int64_t v : list) w_.value(v);
    w_.endArray();
  }

  // ---- fast sections
  void host(const Host& h) {
    w_.beginObject();
    str("hostname", h.hostname);
    str("model", h.model);
    str("release", h.release);
    str("kernel", h.kernel);
    int_("uptime", h.uptime);
    w_.endObject();
  }
  void bytes(const Bytes& b) {
    w_.beginObject();
    int_("total", b.total);
    int_("used", b.used);
    numKey("pct", b.pct);
    w_.endObject();
  }
  void system(const System& s) {
    w_.beginObject();
    key("load").beginArray();
    for (double v : s.load) num(v);
    w_.endArray();
    numKey("cpu_pct", s.cpuPct);
    key("mem");
    bytes(s.mem);
    key("swap");
    bytes(s.swap);
    key("rootfs");
    bytes(s.rootfs);
    key("temp_c");
    // Null stands for no reading, so a true 0 degrees stays distinct from a missing sensor.
    if (s.tempC) num(*s.tempC); else w_.null();
    strOmit("cpu_model", s.cpuModel);
    intOmit("cores", s.cores);
    intOmit("cpu_mhz", s.cpuMhz);
    intOmit("cpu_max_mhz", s.cpuMaxMhz);
    intOmit("procs", s.procs);
    w_.endObject();
  }
  void net(const Net& n) {
    w_.beginObject();
    key("wan").beginObject();
    boolean("up", n.wan.up);
    str("ifname", n.wan.ifname);
    str("proto", n.wan.proto);
    str("ipv4", n.wan.ipv4);
    strOmit("ipv6", n.wan.ipv6);
    int_("rx_bps", n.wan.rxBps);
    int_("tx_bps", n.wan.txBps);
    w_.endObject();
    key("series").beginObject();
    int_("step", n.series.step);
    key("rx");
    // The optional is tested, not the length: an empty series is still written as [], and null
    // appears once Marshal has reset the lists in its last stage.
    if (n.series.rx) ints(*n.series.rx); else w_.null();
    key("tx");
    if (n.series.tx) ints(*n.series.tx); else w_.null();
    w_.endObject();
    w_.endObject();
  }

  // ---- slow sections
  void docker(const Docker& d) {
    w_.beginObject();
    boolean("available", d.available);
    int_("running", d.running);
    int_("total", d.total);
    int_("images", d.images);
    // Written even when empty, unlike the container list below, whose key disappears with its last
    // entry.
    key("unhealthy").value(d.unhealthy);
    strOmit("version", d.version);
    strOmit("driver", d.driver);
    strOmit("root_dir", d.rootDir);
    intOmit("cpus", d.cpus);
    intOmit("mem_total", d.memTotal);
    intOmit("networks", d.networks);
    intOmit("volumes", d.volumes);
    if (!d.containers.empty()) {
      key("containers").beginArray();
      for (const DockerContainer& c : d.containers) {
        w_.beginObject();
        str("name", c.name);
        strOmit("image", c.image);
        strOmit("state", c.state);
        strOmit("status", c.status);
        w_.endObject();
      }
      w_.endArray();
    }
    w_.endObject();
  }
  void clients(const Clients& c) {
    w_.beginObject();
    // Taken from the record and not from the list length, so it still tells the full count after
    // Marshal has cut the items: 40 clients found may come with 16 items.
    int_("total", c.total);
    key("items").beginArray();
    for (const Client& i : c.items) {
      w_.beginObject();
      str("mac", i.mac);
      str("ip", i.ip);
      str("host", i.host);
      str("iface", i.iface);
      int_("last_seen", i.lastSeen);
      w_.endObject();
    }
    w_.endArray();
    w_.endObject();
  }
  void services(const Services& all) {
    w_.beginObject();
    for (const auto& [id, svc] : all) {
      // Ids and member names are known only at run time, so they go to the writer directly and not
      // through key(). Both maps iterate in ascending key order, which keeps the output the same
      // for equal content.
      w_.key(id).beginObject();
      for (const auto& [name, v] : svc) {
        w_.key(name);
        // The variant holds either a bool or a string, so whatever is not a bool can be fetched as
        // a string.
        if (const bool* b = std::get_if<bool>(&v)) w_.value(*b);
        else w_.value(std::get<std::string>(v));
      }
      w_.endObject();
    }
    w_.endObject();
  }
  void bandix(const Bandix& b) {
    w_.beginObject();
    boolean("available", b.available);
    intOmit("devices", b.devices);
    intOmit("online", b.online);
    // Presence of the record decides, not its values: an idle link with both rates at 0 is still
    // written, while an absent record leaves no key.
    if (b.wan) {
      key("wan").beginObject();
      int_("rx_bps", b.wan->rxBps);
      int_("tx_bps", b.wan->txBps);
      w_.endObject();
    }
    if (b.limits) {
      const BandixLimits& l = *b.limits;
      key("limits").beginObject();
      int_("default_rx_bps", l.defaultRxBps);
      int_("default_tx_bps", l.defaultTxBps);
      boolean("whitelist_enabled", l.whitelistEnabled);
      intOmit("whitelist_count", l.whitelistCount);
      intOmit("schedule_count", l.scheduleCount);
      intOmit("quota_count", l.quotaCount);
      w_.endObject();
    }
    if (!b.top.empty()) {
      key("top").beginArray();
      for (const BandixTop& t : b.top) {
        w_.beginObject();
        str("mac", t.mac);
        str("host", t.host);
        str("ip", t.ip);
        int_("rx_b", t.rxB);
        int_("tx_b", t.txB);
        numKey("pct", t.pct);
        int_("rx_r", t.rxR);
        int_("tx_r", t.txR);
        // The short flags and counts appear only when set, which keeps an ordinary row small; the
        // rates and totals above are written even at 0.
        boolOmit("wl", t.wl);
        intOmit("sch", t.sch);
        boolOmit("q", t.q);
        w_.endObject();
      }
      w_.endArray();
    }
    if (b.conn) {
      key("conn").beginObject();
      int_("total", b.conn->total);
      int_("tcp", b.conn->tcp);
      int_("udp", b.conn->udp);
      w_.endObject();
    }
    if (b.dns) {
      key("dns").beginObject();
      int_("queries", b.dns->queries);
      w_.endObject();
    }
    w_.endObject();
  }

  void cellular(const Cellular& c) {
    w_.beginObject();
    boolean("available", c.available);
    intOmit("updated", c.updated);
    if (c.capabilities) {
      const CellularCaps& k = *c.capabilities;
      key("capabilities").beginObject();
      boolean("at", k.at);
      boolean("sms", k.sms);
      boolean("sim_switch", k.simSwitch);
      boolean("stats", k.stats);
      boolean("temp", k.temp);
      w_.endObject();
    }
    if (!c.modems.empty()) {
      key("modems").beginArray();
      for (const CellularModem& m : c.modems) modem(m);
      w_.endArray();
    }
    if (!c.errors.empty()) key("errors").value(c.errors);
    w_.endObject();
  }
  // Writes one modem. Strings and counts vanish when empty, nested records vanish when absent, and
  // the plain booleans are written either way, so a bare modem still gives "id" and "registered".
  void modem(const CellularModem& m) {
    w_.beginObject();
    str("id", m.id);
    strOmit("model", m.model);
    strOmit("vendor", m.vendor);
    strOmit("firmware", m.firmware);
    // An optional and not intOmit's zero test, so that 0 degrees is written as a reading.
    if (m.tempC) numKey("temp_c", *m.tempC);
    boolean("registered", m.registered);
    strOmit("operator", m.operatorName);
    strOmit("network_mode", m.networkMode);
    strOmit("at_port", m.atPort);
    intOmit("voltage_mv", m.voltageMv);
    strOmit("connect_status", m.connectStatus);
    strOmit("network_type", m.networkType);
    intOmit("cqi_ul", m.cqiUl);
    intOmit("cqi_dl", m.cqiDl);
    intOmit("ambr_ul", m.ambrUl);
    intOmit("ambr_dl", m.ambrDl);
    if (m.cellInfo) {
      const CellularCellInfo& i = *m.cellInfo;
      key("cell_info").beginObject();
      strOmit("network_mode", i.networkMode);
      strOmit("duplex", i.duplex);
      strOmit("mcc", i.mcc);
      strOmit("mnc", i.mnc);
      strOmit("tac", i.tac);
      strOmit("cell_id", i.cellId);
      strOmit("pci", i.pci);
      strOmit("arfcn", i.arfcn);
      strOmit("band", i.band);
      strOmit("ul_bandwidth", i.ulBandwidth);
      strOmit("dl_bandwidth", i.dlBandwidth);
      strOmit("scs", i.scs);
      w_.endObject();
    }
    if (m.signal) {
      const CellularSignal& s = *m.signal;
      key("signal").beginObject();
      // For signal figures 0 is a real measurement: a sinr of 0 dB is written, and only a missing
      // one is left out. With none present the object is {}.
      if (s.rsrp) int_("rsrp", *s.rsrp);
      if (s.rsrq) numKey("rsrq", *s.rsrq);
      if (s.sinr) numKey("sinr", *s.sinr);
      if (s.rssi) int_("rssi", *s.rssi);
      if (s.qualityPct) numKey("quality_pct", *s.qualityPct);
      if (s.series) {
        key("series").beginObject();
        int_("step", s.series->step);
        key("rsrp");
        ints(s.series->rsrp);
        w_.endObject();
      }
      w_.endObject();
    }
    if (!m.servingCells.empty()) {
      key("serving_cells").beginArray();
      for (const CellularCell& c : m.servingCells) {
        w_.beginObject();
        strOmit("role", c.role);
        strOmit("rat", c.rat);
        strOmit("band", c.band);
        strOmit("channel", c.channel);
        strOmit("channel_type", c.channelType);
        strOmit("pci", c.pci);
        strOmit("dl_bandwidth", c.dlBandwidth);
        strOmit("ul_bandwidth", c.ulBandwidth);
        strOmit("scs", c.scs);
        w_.endObject();
      }
      w_.endArray();
    }
    if (m.dial) {
      key("dial").beginObject();
      boolean("running", m.dial->running);
      strOmit("ipv4", m.dial->ipv4);
      intOmit("rx_bps", m.dial->rxBps);
      intOmit("tx_bps", m.dial->txBps);
      w_.endObject();
    }
    if (m.traffic) {
      const CellularTraffic& t = *m.traffic;
      key("traffic").beginObject();
      boolean("available", t.available);
      intOmit("updated_at", t.updatedAt);
      intOmit("rx_bytes", t.rxBytes);
      intOmit("tx_bytes", t.txBytes);
      if (t.reset) {
        key("reset").beginObject();
        boolean("enabled", t.reset->enabled);
        strOmit("type", t.reset->type);
        // Hour 0 is left out like any other zero, so a missing "hour" stands for 0.
        intOmit("hour", t.reset->hour);
        intOmit("day", t.reset->day);
        w_.endObject();
      }
      w_.endObject();
    }
    if (m.sim) {
      key("sim").beginObject();
      strOmit("status", m.sim->status);
      strOmit("slot", m.sim->slot);
      strOmit("isp", m.sim->isp);
      boolean("switchable", m.sim->switchable);
      w_.endObject();
    }
    if (m.settings) {
      key("settings").beginObject();
      strOmit("usb_mode", m.settings->usbMode);
      strOmit("prefer", m.settings->prefer);
      if (!m.settings->lockband.empty()) key("lockband").value(m.settings->lockband);
      w_.endObject();
    }
    if (m.capabilities) {
      const CellularModemCaps& k = *m.capabilities;
      key("capabilities").beginObject();
      boolean("at", k.at);
      boolean("sms", k.sms);
      boolean("sim_switch", k.simSwitch);
      boolean("stats", k.stats);
      boolean("current_band", k.currentBand);
      boolean("temp", k.temp);
      w_.endObject();
    }
    w_.endObject();
  }

  // Size of the last document encoded, on whichever thread.
  static inline std::atomic<size_t> lastBytes{0};
  orv::json::Writer w_;
  // Text of the first number that has no JSON form; empty as long as there was none.
  std::string bad_;
};

// Each call uses a new encoder, since finish() gives the writer's text away and an error noted in
// one pass must not reach the next.
std::expected<std::string, std::string> encode(const Snapshot& s) {
  Encoder e;
  e.snapshot(s);
  return e.finish();
}

// Drops from the front, where the oldest samples are: 60 values with n = 30 lose indexes 0 to 29
// and keep the newest 30. The size test is needed, as end() - n would otherwise lie before
// begin().
void keepLast(std::vector<int64_t>& v, size_t n) {
  if (v.size() > n) v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(n));
}

}  // namespace

// Changes the record in place, so a caller holding a shared section must pass a copy. Shorter
// lists and modems without a signal series are left alone.
void trimCellular(Cellular& c) {
  if (c.modems.size() > 2) c.modems.resize(2);
  for (CellularModem& m : c.modems) {
    if (m.signal && m.signal->series) keepLast(m.signal->series->rsrp, 30);
  }
}

// Encodes up to three times, each time with less content, and returns the first result that fits.
// An encoding error ends it at once. The last result is returned without a size check, so a caller
// that needs the limit strictly must compare the size itself.
std::expected<std::string, std::string> Marshal(Snapshot& s) {
  auto out = encode(s);
  if (!out || out->size() <= maxDocumentBytes) return out;

  // Second stage: cut the long lists. The shared sections are cut as copies
  // so that the cached records stay as the slow cycle left them.
  if (s.clients && s.clients->items.size() > 16) {
    // The total is carried over and the first 16 items are copied; in the order SortClients gives,
    // those are the clients seen most recently. The size test above makes begin() + 16 valid.
    auto cut = std::make_shared<Clients>(s.clients->total, std::vector<Client>(
        s.clients->items.begin(), s.clients->items.begin() + 16));
    // Only this snapshot's pointer moves to the copy; other holders of the old record still see
    // the full list.
    s.clients = std::move(cut);
  }
  // The WAN series is held by value in this snapshot, so it can be cut in place. The step stays
  // right, because the remaining samples are as far apart as before.
  if (s.net.series.rx) keepLast(*s.net.series.rx, 30);
  if (s.net.series.tx) keepLast(*s.net.series.tx, 30);
  if (s.cellular) {
    // The record behind the pointer is const, so a full copy is made first and trimmed afterwards.
    auto cut = std::make_shared<Cellular>(*s.cellular);
    trimCellular(*cut);
    s.cellular = std::move(cut);
  }
  out = encode(s);
  if (!out || out->size() <= maxDocumentBytes) return out;

  // Last stage: drop them.
  s.clients.reset();
  // The two resets show differently in the document: "clients" becomes null, while "cellular"
  // disappears.
  s.cellular.reset();
  // The series object is still written, with its step and with null for both lists.
  s.net.series.step = s.interval;
  s.net.series.rx.reset();
  s.net.series.tx.reset();
  return encode(s);
}

// Sorts in place. std::sort does not keep the order of equal items, so the mac breaks ties and the
// result does not depend on the input order. Example: (100, "bb"), (200, "cc"), (100, "aa")
// becomes "cc", "aa", "bb".
void SortClients(std::vector<Client>& items) {
  std::sort(items.begin(), items.end(), [](const Client& a, const Client& b) {
    if (a.lastSeen != b.lastSeen) return a.lastSeen > b.lastSeen;
    return a.mac < b.mac;
  });
}

}  // namespace orvd::snapshot
