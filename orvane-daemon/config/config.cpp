#include "config/config.h"

#include <cstdint>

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

}  // namespace

Config Load(const orv::proc::Runner& run) {
  Config cfg;
  orv::proc::Options opt;
  opt.timeout = paths::uciShowTimeout;
  opt.capture = orv::proc::Capture::Stdout;
  orv::proc::Result r = run({paths::uciProgram, "-q", "show", paths::uciConfig}, opt);
  if (!r.ok()) return cfg;
  ApplyUCIShow(r.output, cfg);
  return cfg;
}

void ApplyUCIShow(std::string_view text, Config& cfg) {
  // Held in 64 bits until the bounds apply, so a huge value clamps rather
  // than wrapping.
  int64_t interval = cfg.Interval;
  int64_t port = cfg.Port;
  for (const orv::text::UciLine& line : orv::text::parseUciShow(text)) {
    if (line.parts.size() < 3 || line.parts.front() != paths::uciConfig) continue;
    const std::string& option = line.parts.back();
    if (option == "interval") {
      if (auto v = orv::text::parseInt(line.value)) interval = *v;
    } else if (option == "listen") {
      if (!line.value.empty()) cfg.Listen = line.value;
    } else if (option == "port") {
      if (auto v = orv::text::parseInt(line.value)) port = *v;
    } else if (option == "metrics") {
      if (line.value == "1" || line.value == "0") cfg.Metrics = line.value == "1";
    }
  }
  cfg.Interval = clampInt<int>(interval, 1, 300);
  cfg.Port = (port < 1 || port > 65535) ? defaultPort : static_cast<int>(port);
  clamp(cfg);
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
