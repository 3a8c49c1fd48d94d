// Walks the decoded status document and collects one family per figure. The
// document is the published contract, so the metrics always show exactly
// the figures that the status route serves for the same cycle; the counters
// published beside it add what the document has only as rates.
#include "metrics/metrics.h"

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

#include "orv/json.h"
#include "orv/text.h"
#include "paths.h"

namespace orvd::metrics {

namespace {

using orv::json::Value;

using Labels = std::vector<Label>;

// A member that is present and not null, or nullptr.
const Value* member(const Value* v, const char* key) {
  // Null and non-object input both give nullptr, so calls nest without checks in between:
  // member(member(&doc, "net"), "wan") is nullptr when either level is absent.
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(key);
  if (it == v->end() || it->is_null()) return nullptr;
  // The pointer leads into the parsed document and copies nothing, so it is valid only while that
  // document exists unchanged.
  return &*it;
}

// A missing or non-string member becomes an empty string. The label it fills is then still
// present, which keeps the set of label names the same for every sample of a family.
std::string text(const Value* v) { return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(); }

// MAC addresses as labels: lower case, whatever case the source gave, so
// that series of different sources join on "mac".
std::string macText(const Value* v) { return orv::text::lowerASCII(text(v)); }

// A JSON number as sample text: integers exactly, other numbers in their
// shortest form. Booleans read as 1 and 0.
std::optional<std::string> numberText(const Value* v) {
  // An empty result travels on to Exposition::sample, which then adds nothing. An absent figure is
  // thus left out and never shown as 0.
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
  // Unsigned values are read as uint64_t, since a large byte counter may not fit int64_t. The
  // branch below serves negative integers such as a signal level of -97.
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_float()) {
    std::string s;
    orv::json::appendDouble(s, v->get<double>());
    return s;
  }
  // Strings, arrays, objects and null have no sample text.
  return std::nullopt;
}

// The number times 10^exp10, read back from its decimal text so that 46.9
// percent gives 0.469 and not the nearest binary product.
std::optional<std::string> scaledText(const Value* v, int exp10) {
  // Booleans are refused here although numberText accepts them; otherwise true would be scaled
  // like the number 1. The test also ensures that numberText returns a value, which the next lines
  // dereference unchecked.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  std::optional<std::string> t = numberText(v);
  // The exponent is appended as text, so strtod rounds once, on the final value. With 46.9 and -2
  // the string is "46.9e-2", read as 0.469; with 250 and -3 it is "250e-3", read as 0.25.
  std::string e = *t + "e" + std::to_string(exp10);
  std::string out;
  orv::json::appendDouble(out, std::strtod(e.c_str(), nullptr));
  return out;
}

// An empty array gives "0", a real sample, whereas a missing one gives no sample. "Nothing in the
// list" and "not known" thus stay apart.
std::optional<std::string> lengthText(const Value* v) {
  if (v == nullptr || !v->is_array()) return std::nullopt;
  return std::to_string(v->size());
}

// Label values: backslash, double quote and line feed escaped.
void appendLabelValue(std::string& out, std::string_view v) {
  // A single pass over the input, so the backslashes added here are not escaped again. The
  // backslash itself must be escaped, or a value holding a backslash followed by the letter n
  // would read the same as one holding a line feed.
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

// Collects the families in order. A second sample with the same labels in
// one family is dropped (a scraper or a receiver would reject the pair).
class Exposition {
 public:
  // Opens a family; the samples that follow belong to it until the next call. The three pointers
  // are stored as they are, so they must outlive the collected list, which the string literals
  // passed in this file do.
  void family(const char* name, const char* type, const char* help) {
    out_.push_back(Family{name, type, help, {}});
    // Duplicates count only within one family, so the same labels may appear again in the next.
    seen_.clear();
  }

  // Adds to the family opened last, so family() must have been called before: back() on an empty
  // vector is undefined.
  void sample(const std::optional<std::string>& value, Labels labels = {}) {
    // This comes before the duplicate check, so an item without a value does not claim its labels.
    // A later item with the same labels and a value is still taken.
    if (!value) return;
    // The key holds the label values only, which suffices because the samples of a family share
    // the same label names in the same order. The zero byte after each value keeps "ab", "c" apart
    // from "a", "bc". Without labels the key is empty, so an unlabelled family keeps at most one
    // sample.
    std::string key;
    for (const Label& l : labels) {
      key += l.second;
      key += '\0';
    }
    // The first sample with a given set of labels wins.
    if (!seen_.insert(std::move(key)).second) return;
    out_.back().samples.push_back(Sample{std::move(labels), *value});
  }

  // Moves the list out, so this is the last call on the object.
  std::vector<Family> take() { return std::move(out_); }

 private:
  std::vector<Family> out_;
  std::set<std::string> seen_;
};

// One repeated thing (a modem, a container, a client) with its labels.
struct Item {
  // Built once per thing and reused for each of its families, so those series carry identical
  // labels and can be joined on them.
  Labels labels;
  // Points into the parsed document and must not be null, because perItem dereferences it.
  const Value* v;
};

// One family with a sample per item; `value` picks the item's figure.
template <typename F>
void perItem(Exposition& e, const char* name, const char* type, const char* help, const std::vector<Item>& items,
             F value) {
  e.family(name, type, help);
  // The labels are copied for each sample, which leaves the items intact for the next family. When
  // value returns nullopt, only that item is missing from the family.
  for (const Item& it : items) e.sample(value(*it.v), it.labels);
}

// The result is never an error: a missing or non-array list gives an empty vector, so callers loop
// over it zero times. Entries that are not objects are skipped, and the pointers lead into the
// document.
std::vector<const Value*> elements(const Value* list) {
  std::vector<const Value*> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& x : *list)
    if (x.is_object()) out.push_back(&x);
  return out;
}

// The collectors that report into "errors", each text starting "name:".
constexpr const char* collectors[] = {"bandix", "cellular", "clients", "docker", "probes", "services"};

void renderMeta(Exposition& e, const Value& doc) {
  e.family("orvane_build_info", "gauge", "Version of the telemetry daemon, always 1.");
  // The information is in the label and the value is a constant, as a sample can hold only a
  // number.
  e.sample("1", {{"version", std::string(paths::version) + "-" + paths::release}});
  e.family("orvane_snapshot_timestamp_seconds", "gauge", "Unix time at the end of the fast cycle that built the figures.");
  e.sample(numberText(member(&doc, "ts")));
  e.family("orvane_collect_duration_seconds", "gauge", "Duration of that fast cycle.");
  // Milliseconds to seconds.
  e.sample(scaledText(member(&doc, "collect_ms"), -3));
  e.family("orvane_collect_interval_seconds", "gauge", "Configured period of the fast cycle.");
  e.sample(numberText(member(&doc, "interval")));

  // The number of current errors per collector: 0 while it succeeds.
  const Value* errors = member(&doc, "errors");
  e.family("orvane_collector_errors", "gauge",
           "Current errors of each collector (0 when its last run succeeded); the texts are in the status document.");
  // Walks the fixed list and not the errors, so each collector has a series even at 0 and when
  // "errors" is absent. An error text whose name is not in the list is not counted.
  for (const char* c : collectors) {
    // The colon belongs to the prefix, so a name does not match a longer one that starts with it.
    // With the errors "docker: a" and "docker: b", docker gives 2 and the other collectors 0.
    std::string prefix = std::string(c) + ":";
    size_t n = 0;
    if (errors != nullptr && errors->is_array())
      for (const Value& t : *errors)
        if (t.is_string() && t.get_ref<const std::string&>().starts_with(prefix)) ++n;
    e.sample(std::to_string(n), {{"collector", c}});
  }
}

void renderHost(Exposition& e, const Value& doc) {
  const Value* host = member(&doc, "host");
  // Without the section no family is opened at all, unlike a single missing figure, which leaves
  // its family open but empty.
  if (host == nullptr) return;
  e.family("orvane_host_info", "gauge", "Identity of the router, always 1.");
  e.sample("1", {{"hostname", text(member(host, "hostname"))},
                 {"model", text(member(host, "model"))},
                 {"release", text(member(host, "release"))},
                 {"kernel", text(member(host, "kernel"))}});
  e.family("orvane_uptime_seconds", "gauge", "Time since boot.");
  e.sample(numberText(member(host, "uptime")));
}

std::optional<std::string> counterText(const std::optional<uint64_t>& v) {
  // A counter that was not read must give no sample. Writing 0 would look like a reset to a
  // consumer that computes rates.
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

std::optional<std::string> secondsText(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  std::string s;
  orv::json::appendDouble(s, *v);
  return s;
}

void renderSystem(Exposition& e, const Value& doc, const Counters& c) {
  const Value* sys = member(&doc, "system");
  // This also withholds the CPU counters below, although they come from the Counters argument and
  // not from the document.
  if (sys == nullptr) return;
  // A counter for rate(): the busy-ratio gauge covers only the last cycle.
  e.family("orvane_cpu_seconds_total", "counter", "CPU time of all CPUs since boot, by busy or idle.");
  e.sample(secondsText(c.cpuBusySeconds), {{"mode", "busy"}});
  e.sample(secondsText(c.cpuIdleSeconds), {{"mode", "idle"}});
  const Value* load = member(sys, "load");
  const char* loadNames[] = {"orvane_load1", "orvane_load5", "orvane_load15"};
  const char* loadHelp[] = {"1-minute load average.", "5-minute load average.", "15-minute load average."};
  // Each average has its own family, matched by its position in the list. A list of two entries
  // gives load1 and load5 and leaves load15 without a sample.
  for (size_t i = 0; i < 3; ++i) {
    e.family(loadNames[i], "gauge", loadHelp[i]);
    if (load != nullptr && load->is_array() && load->size() > i) e.sample(numberText(&(*load)[i]));
  }
  e.family("orvane_cpu_busy_ratio", "gauge", "Busy share of all CPUs over the last fast cycle (0..1).");
  // Percent to ratio: 12.5 becomes 0.125.
  e.sample(scaledText(member(sys, "cpu_pct"), -2));
  e.family("orvane_cpu_cores", "gauge", "Logical CPUs the daemon may run on.");
  e.sample(numberText(member(sys, "cores")));
  e.family("orvane_cpu_frequency_hertz", "gauge", "Mean current clock of the CPUs that report one.");
  // Megahertz to hertz: 1800 becomes 1.8e9.
  e.sample(scaledText(member(sys, "cpu_mhz"), 6));
  e.family("orvane_cpu_max_frequency_hertz", "gauge", "Highest maximum clock of any CPU.");
  e.sample(scaledText(member(sys, "cpu_max_mhz"), 6));
  e.family("orvane_processes", "gauge", "Processes and threads.");
  e.sample(numberText(member(sys, "procs")));
  e.family("orvane_temperature_celsius", "gauge", "Highest CPU or SoC temperature.");
  e.sample(numberText(member(sys, "temp_c")));

  // One row per section with a total and a used figure; a further section of that shape needs only
  // another row.
  struct Area {
    const char* key;
    const char* total;
    const char* totalHelp;
    const char* used;
    const char* usedHelp;
  } areas[] = {
      {"mem", "orvane_memory_total_bytes", "Usable memory.", "orvane_memory_used_bytes",
       "Memory in use (total less available)."},
      {"swap", "orvane_swap_total_bytes", "Swap space.", "orvane_swap_used_bytes", "Swap space in use."},
      {"rootfs", "orvane_rootfs_total_bytes", "Size of the root file system.", "orvane_rootfs_used_bytes",
       "Used space of the root file system, reserved blocks included."},
  };
  for (const Area& a : areas) {
    // May be nullptr; the lookups below then yield nothing and both families stay empty. A total
    // of 0, as with no swap configured, is still a sample.
    const Value* b = member(sys, a.key);
    e.family(a.total, "gauge", a.totalHelp);
    e.sample(numberText(member(b, "total")));
    e.family(a.used, "gauge", a.usedHelp);
    e.sample(numberText(member(b, "used")));
  }
}

void renderWAN(Exposition& e, const Value& doc, const Counters& c) {
  const Value* wan = member(member(&doc, "net"), "wan");
  if (wan == nullptr) return;
  // Shared by the rates and the byte totals, so they can be joined on "interface".
  Labels iface{{"interface", text(member(wan, "ifname"))}};
  e.family("orvane_wan_up", "gauge", "Whether the default-route interface is up (1) or down or missing (0).");
  // The protocol is a label of this family only, so a change of protocol starts a new series here
  // and leaves the rates and totals unbroken.
  e.sample(numberText(member(wan, "up")), {{"interface", iface[0].second}, {"proto", text(member(wan, "proto"))}});
  e.family("orvane_wan_receive_bytes_per_second", "gauge", "Receive rate of the default-route interface.");
  e.sample(numberText(member(wan, "rx_bps")), iface);
  e.family("orvane_wan_transmit_bytes_per_second", "gauge", "Transmit rate of the default-route interface.");
  e.sample(numberText(member(wan, "tx_bps")), iface);
  // The kernel's counters of the same reading: every byte, whatever the
  // scrape interval. Only when they belong to the interface shown.
  if (c.wanIf.empty() || c.wanIf != iface[0].second) return;
  // Reached only when the reading and the document name the same interface. If the document shows
  // "eth1" and the counters were read from "wwan0", the rates above are written and the totals are
  // left out, since they would be booked under the wrong label. The test for an empty name covers
  // the case where neither side has one, which would otherwise count as a match.
  e.family("orvane_wan_receive_bytes_total", "counter", "Bytes received by the default-route interface.");
  e.sample(counterText(c.wanRxBytes), iface);
  e.family("orvane_wan_transmit_bytes_total", "counter", "Bytes sent by the default-route interface.");
  e.sample(counterText(c.wanTxBytes), iface);
}

void renderPush(Exposition& e, const PushStats* p) {
  // Without the writer's figures its families do not appear.
  if (p == nullptr) return;
  e.family("orvane_remote_write_samples_total", "counter", "Samples the receiver accepted.");
  // These fields are plain integers, so 0 is written too and each counter is visible before its
  // first event.
  e.sample(std::to_string(p->sentSamples));
  e.family("orvane_remote_write_dropped_samples_total", "counter",
           "Samples never delivered: the oldest of a full queue, or refused by the receiver.");
  e.sample(std::to_string(p->droppedSamples));
  e.family("orvane_remote_write_failed_requests_total", "counter", "Requests that failed or were refused.");
  e.sample(std::to_string(p->failedRequests));
  e.family("orvane_remote_write_queued_batches", "gauge", "Pushes waiting for delivery.");
  e.sample(std::to_string(p->queuedBatches));
}

void renderServices(Exposition& e, const Value& doc) {
  const Value* services = member(&doc, "services");
  if (services == nullptr || !services->is_object()) return;
  e.family("orvane_service_up", "gauge", "Whether the service is running (1) or not (0).");
  // The section is an object keyed by service, and the key becomes the label. A service without a
  // boolean "running" gets no sample.
  for (const auto& [id, svc] : services->items()) {
    const Value* running = member(&svc, "running");
    // An extra probe may replace "running" with a text; that is no state.
    if (running != nullptr && running->is_boolean()) e.sample(numberText(running), {{"service", id}});
  }
}

void renderDocker(Exposition& e, const Value& doc) {
  const Value* d = member(&doc, "docker");
  if (d == nullptr) return;
  e.family("orvane_docker_available", "gauge", "Whether the container engine answers (1) or not (0).");
  e.sample(numberText(member(d, "available")));
  e.family("orvane_docker_containers", "gauge", "Containers known to the engine.");
  e.sample(numberText(member(d, "total")));
  e.family("orvane_docker_containers_running", "gauge", "Running containers.");
  e.sample(numberText(member(d, "running")));
  e.family("orvane_docker_containers_unhealthy", "gauge", "Containers whose health check fails (up to 8).");
  // The document holds a list here, so its length is the figure.
  e.sample(lengthText(member(d, "unhealthy")));
  e.family("orvane_docker_images", "gauge", "Images held by the engine.");
  e.sample(numberText(member(d, "images")));
  e.family("orvane_docker_volumes", "gauge", "Volumes held by the engine.");
  e.sample(numberText(member(d, "volumes")));
  e.family("orvane_docker_networks", "gauge", "Networks of the engine.");
  e.sample(numberText(member(d, "networks")));
  // The state is a label, so a container that changes state ends one series and starts another.
  // Entries equal in both name and state leave one sample.
  e.family("orvane_docker_container_state", "gauge", "State of each listed container (up to 8), always 1.");
  for (const Value* c : elements(member(d, "containers")))
    e.sample("1", {{"container", text(member(c, "name"))}, {"state", text(member(c, "state"))}});
}

void renderClients(Exposition& e, const Value& doc) {
  const Value* c = member(&doc, "clients");
  if (c == nullptr) return;
  e.family("orvane_clients", "gauge", "LAN clients found.");
  e.sample(numberText(member(c, "total")));
  e.family("orvane_client_last_seen_timestamp_seconds", "gauge",
           "Unix time of each listed client's last activity (up to 32, the most recent first).");
  // A client without "last_seen" is left out. The MAC is lowered before the duplicate check, so
  // entries that differ only in its case, with host and interface equal, count as one and the
  // first listed is kept.
  for (const Value* it : elements(member(c, "items")))
    e.sample(numberText(member(it, "last_seen")), {{"mac", macText(member(it, "mac"))},
                                                   {"host", text(member(it, "host"))},
                                                   {"interface", text(member(it, "iface"))}});
}

void renderBandix(Exposition& e, const Value& doc) {
  const Value* b = member(&doc, "bandix");
  if (b == nullptr) return;
  e.family("orvane_bandix_available", "gauge", "Whether the traffic monitor reports devices (1) or not (0).");
  e.sample(numberText(member(b, "available")));
  e.family("orvane_bandix_devices", "gauge", "Devices the traffic monitor knows.");
  e.sample(numberText(member(b, "devices")));
  e.family("orvane_bandix_devices_online", "gauge", "Devices active within the monitor's offline time-out.");
  e.sample(numberText(member(b, "online")));
  // May be nullptr, which the lookups below turn into empty families.
  const Value* wan = member(b, "wan");
  e.family("orvane_bandix_wan_receive_bytes_per_second", "gauge", "WAN receive rate summed over all devices.");
  e.sample(numberText(member(wan, "rx_bps")));
  e.family("orvane_bandix_wan_transmit_bytes_per_second", "gauge", "WAN transmit rate summed over all devices.");
  e.sample(numberText(member(wan, "tx_bps")));

  // Collected once, so the four families below list the same devices, in the document's order and
  // with equal labels.
  std::vector<Item> top;
  for (const Value* t : elements(member(b, "top")))
    top.push_back({{{"mac", macText(member(t, "mac"))}, {"host", text(member(t, "host"))}, {"ip", text(member(t, "ip"))}},
                   t});
  perItem(e, "orvane_bandix_client_receive_bytes_per_second", "gauge",
          "WAN receive rate of each of the heaviest devices (up to 8).", top,
          [](const Value& t) { return numberText(member(&t, "rx_r")); });
  perItem(e, "orvane_bandix_client_transmit_bytes_per_second", "gauge",
          "WAN transmit rate of each of the heaviest devices (up to 8).", top,
          [](const Value& t) { return numberText(member(&t, "tx_r")); });
  perItem(e, "orvane_bandix_client_receive_bytes_total", "counter", "Bytes received by each of the heaviest devices.",
          top, [](const Value& t) { return numberText(member(&t, "rx_b")); });
  perItem(e, "orvane_bandix_client_transmit_bytes_total", "counter", "Bytes sent by each of the heaviest devices.",
          top, [](const Value& t) { return numberText(member(&t, "tx_b")); });

  const Value* conn = member(b, "conn");
  e.family("orvane_bandix_connections", "gauge", "Tracked connections.");
  e.sample(numberText(member(conn, "total")));
  // The sum has a family of its own above and is not a third protocol value here; adding up this
  // family would otherwise count connections twice.
  e.family("orvane_bandix_protocol_connections", "gauge", "Tracked connections by protocol.");
  e.sample(numberText(member(conn, "tcp")), {{"protocol", "tcp"}});
  e.sample(numberText(member(conn, "udp")), {{"protocol", "udp"}});
  e.family("orvane_bandix_dns_queries_total", "counter", "DNS queries counted by the traffic monitor.");
  e.sample(numberText(member(member(b, "dns"), "queries")));
}

void renderCellular(Exposition& e, const Value& doc) {
  const Value* c = member(&doc, "cellular");
  if (c == nullptr) return;
  e.family("orvane_cellular_available", "gauge", "Whether any cellular modem answers (1) or not (0).");
  e.sample(numberText(member(c, "available")));

  // The id is the only label the measurements carry. Two modems with the same id would share their
  // series, and in each family the first one that has the figure is kept.
  std::vector<Item> modems;
  for (const Value* m : elements(member(c, "modems"))) modems.push_back({{{"modem", text(member(m, "id"))}}, m});

  // The texts that may change, such as operator or network type, are labels of this family alone.
  // A change there does not break the series of the measurements, which join to it on "modem".
  e.family("orvane_cellular_modem_info", "gauge", "Identity and network of each modem, always 1.");
  for (const Item& m : modems)
    e.sample("1", {m.labels[0],
                   {"vendor", text(member(m.v, "vendor"))},
                   {"model", text(member(m.v, "model"))},
                   {"firmware", text(member(m.v, "firmware"))},
                   {"operator", text(member(m.v, "operator"))},
                   {"network_type", text(member(m.v, "network_type"))}});
  perItem(e, "orvane_cellular_registered", "gauge", "Whether the modem is registered on a network (1) or not (0).",
          modems, [](const Value& m) { return numberText(member(&m, "registered")); });
  // Makes the picker for one member of "signal". The inner lambda captures key by value because it
  // is used after the outer call has returned; a reference would dangle.
  auto signal = [](const char* key) {
    return [key](const Value& m) { return numberText(member(member(&m, "signal"), key)); };
  };
  perItem(e, "orvane_cellular_rsrp_dbm", "gauge", "Reference signal received power.", modems, signal("rsrp"));
  perItem(e, "orvane_cellular_rsrq_db", "gauge", "Reference signal received quality.", modems, signal("rsrq"));
  perItem(e, "orvane_cellular_sinr_db", "gauge", "Signal to interference and noise ratio.", modems, signal("sinr"));
  perItem(e, "orvane_cellular_rssi_dbm", "gauge", "Received signal strength.", modems, signal("rssi"));
  // Percent to ratio: 80 becomes 0.8.
  perItem(e, "orvane_cellular_signal_quality_ratio", "gauge", "Signal quality from the RSRP (0..1).", modems,
          [](const Value& m) { return scaledText(member(member(&m, "signal"), "quality_pct"), -2); });
  perItem(e, "orvane_cellular_temperature_celsius", "gauge", "Modem temperature.", modems,
          [](const Value& m) { return numberText(member(&m, "temp_c")); });
  perItem(e, "orvane_cellular_dial_up", "gauge", "Whether the modem's data connection runs (1) or not (0).", modems,
          [](const Value& m) { return numberText(member(member(&m, "dial"), "running")); });
  perItem(e, "orvane_cellular_dial_receive_bytes_per_second", "gauge", "Receive rate the modem reports.", modems,
          [](const Value& m) { return numberText(member(member(&m, "dial"), "rx_bps")); });
  perItem(e, "orvane_cellular_dial_transmit_bytes_per_second", "gauge", "Transmit rate the modem reports.", modems,
          [](const Value& m) { return numberText(member(member(&m, "dial"), "tx_bps")); });
  perItem(e, "orvane_cellular_traffic_receive_bytes_total", "counter",
          "Bytes received since the modem's traffic counter was last reset.", modems,
          [](const Value& m) { return numberText(member(member(&m, "traffic"), "rx_bytes")); });
  perItem(e, "orvane_cellular_traffic_transmit_bytes_total", "counter",
          "Bytes sent since the modem's traffic counter was last reset.", modems,
          [](const Value& m) { return numberText(member(member(&m, "traffic"), "tx_bytes")); });
}

}  // namespace

std::optional<std::vector<Family>> Collect(std::string_view document, const Counters& counters,
                                           const PushStats* push) {
  // The parsed document must live until the last render call, since the items point into it. The
  // result does not depend on it: samples own their strings, and the families' other pointers lead
  // to literals.
  std::optional<Value> doc = orv::json::parse(document);
  // An empty object is accepted and still yields the build information and the zero error counts;
  // only unparsable text or another JSON type gives nullopt.
  if (!doc || !doc->is_object()) return std::nullopt;
  Exposition e;
  // The order of these calls is the order of the families in the result. Each family name must be
  // opened by one call only, because Text writes the HELP and TYPE lines once per entry.
  renderMeta(e, *doc);
  renderHost(e, *doc);
  renderSystem(e, *doc, counters);
  renderWAN(e, *doc, counters);
  renderServices(e, *doc);
  renderDocker(e, *doc);
  renderClients(e, *doc);
  renderBandix(e, *doc);
  renderCellular(e, *doc);
  renderPush(e, push);
  return e.take();
}

std::string Text(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    // A family is opened before its figures are known, so empty ones are normal here and are
    // skipped together with their HELP and TYPE lines.
    if (f.samples.empty()) continue;
    out += "# HELP ";
    out += f.name;
    out += ' ';
    out += f.help;
    out += "\n# TYPE ";
    out += f.name;
    out += ' ';
    out += f.type;
    out += '\n';
    for (const Sample& s : f.samples) {
      out += f.name;
      // The braces are written only when there are labels: "orvane_load1 0.52", but
      // "orvane_cpu_seconds_total{mode="busy"} 12.5".
      if (!s.labels.empty()) {
        out += '{';
        for (size_t i = 0; i < s.labels.size(); ++i) {
          if (i > 0) out += ',';
          out += s.labels[i].first;
          out += "=\"";
          // Only the label values are escaped, since they come from the document. Names and help
          // texts are written as they stand, so a literal with a backslash or line feed in it
          // would have to be escaped in the source.
          appendLabelValue(out, s.labels[i].second);
          out += '"';
        }
        out += '}';
      }
      out += ' ';
      out += s.value;
      // No timestamp follows the value, so the scraper assigns its own. The format requires the
      // line feed after the last line as well.
      out += '\n';
    }
  }
  return out;
}

std::optional<std::string> Render(std::string_view document, const Counters& counters, const PushStats* push) {
  std::optional<std::vector<Family>> f = Collect(document, counters, push);
  // Passes the failure on, so the caller can tell an unreadable document from a valid text.
  if (!f) return std::nullopt;
  return Text(*f);
}

}  // namespace orvd::metrics
