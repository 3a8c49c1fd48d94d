#include "config/config.h"

#include <arpa/inet.h>

#include <cstdint>
#include <optional>

#include "logging/logger.h"
#include "orv/text.h"
#include "paths.h"

namespace orvd::config {

namespace {

template <typename T>
T clampInt(int64_t v, T lo, T hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<T>(v);
}

// The last value a listing gave for one option, as read.
struct Given {
  std::optional<std::string> value;
  bool used = false;  // it parsed (numbers) or was accepted (listen)
};

bool isHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  bool lastAllDigits = false;
  for (std::string_view label : orv::text::split(s, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    lastAllDigits = true;
    for (char c : label) {
      bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
      lastAllDigits = lastAllDigits && digit;
    }
  }
  return !lastAllDigits;  // 192.168.1.300 is a mistyped address, not a name
}

// Values are quoted with escapes and cut, so a log line stays one line.
std::string shown(const std::string& v) {
  constexpr size_t kMaxShown = 64;
  return orv::text::quote(v.size() > kMaxShown ? v.substr(0, kMaxShown) : v) + (v.size() > kMaxShown ? "..." : "");
}

void noteNumber(std::vector<std::string>* out, const char* name, const Given& g, int64_t parsed, int used,
                const char* range) {
  if (!g.value) return;
  if (!g.used)
    out->push_back(std::string(name) + " " + shown(*g.value) + " is not a whole number: using " +
                   std::to_string(used));
  else if (parsed != used)
    out->push_back(std::string(name) + " " + shown(*g.value) + " is out of range " + range + ": using " +
                   std::to_string(used));
}

}  // namespace

bool isListenHost(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return true;
  if (size_t pct = h.find('%'); pct != std::string::npos) {
    std::string zone = h.substr(pct + 1);
    h.resize(pct);
    return !zone.empty() && isHostName(zone) && inet_pton(AF_INET6, h.c_str(), buf) == 1;
  }
  return isHostName(h);
}

Config Load(const orv::proc::Runner& run) {
  Config cfg;
  orv::proc::Options opt;
  opt.timeout = paths::uciShowTimeout;
  opt.capture = orv::proc::Capture::Stdout;
  orv::proc::Result r = run({paths::uciProgram, "-q", "show", paths::uciConfig}, opt);
  if (!r.ok()) {
    // A garbled or missing file: uci -q says nothing, so say it here.
    logging::Printf("settings: uci show %s failed (%s): using interval %d, listen %s, port %d",
                    paths::uciConfig, r.describe().c_str(), cfg.Interval, cfg.Listen.c_str(), cfg.Port);
    return cfg;
  }
  std::vector<std::string> replaced;
  ApplyUCIShow(r.output, cfg, &replaced);
  for (const std::string& line : replaced) logging::Printf("settings: %s", line.c_str());
  return cfg;
}

void ApplyUCIShow(std::string_view text, Config& cfg, std::vector<std::string>* replaced) {
  // Held in 64 bits until the bounds apply, so a huge value clamps rather
  // than wrapping.
  int64_t interval = cfg.Interval;
  int64_t port = cfg.Port;
  Given givenInterval, givenListen, givenPort;
  auto take = [](Given& g, const std::string& value, bool used) {
    g.value = value;
    g.used = used;
  };
  for (const orv::text::UciLine& line : orv::text::parseUciShow(text)) {
    if (line.parts.size() < 3 || line.parts.front() != paths::uciConfig) continue;
    const std::string& option = line.parts.back();
    if (option == "interval") {
      auto v = orv::text::parseInt(line.value);
      if (v) interval = *v;
      take(givenInterval, line.value, v.has_value());
    } else if (option == "listen") {
      bool ok = isListenHost(line.value);
      if (ok) cfg.Listen = line.value;
      take(givenListen, line.value, ok);
    } else if (option == "port") {
      auto v = orv::text::parseInt(line.value);
      if (v) port = *v;
      take(givenPort, line.value, v.has_value());
    } else if (option == "metrics") {
      if (line.value == "1" || line.value == "0") cfg.Metrics = line.value == "1";
    }
  }
  cfg.Interval = clampInt<int>(interval, 1, 300);
  cfg.Port = (port < 1 || port > 65535) ? defaultPort : static_cast<int>(port);
  clamp(cfg);
  if (!replaced) return;
  noteNumber(replaced, "interval", givenInterval, interval, cfg.Interval, "1..300");
  if (givenListen.value && !givenListen.used)
    replaced->push_back("listen " + shown(*givenListen.value) +
                        (givenListen.value->empty() ? " is empty" : " is not an address or host name") +
                        ": using " + cfg.Listen);
  noteNumber(replaced, "port", givenPort, port, cfg.Port, "1..65535");
}

void clamp(Config& cfg) {
  cfg.Interval = clampInt<int>(cfg.Interval, 1, 300);
  if (cfg.Port < 1 || cfg.Port > 65535) cfg.Port = defaultPort;
  if (cfg.Listen.empty()) cfg.Listen = defaultListen;
}

std::string ListenAddr(const Config& cfg) {
  std::string port = std::to_string(cfg.Port);
  if (cfg.Listen.find(':') != std::string::npos) return "[" + cfg.Listen + "]:" + port;
  return cfg.Listen + ":" + port;
}

}  // namespace orvd::config
