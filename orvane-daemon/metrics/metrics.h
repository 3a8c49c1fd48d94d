// The figures of a published status document as metrics: one list of
// families that both the text exposition (version 0.0.4, scraped from the
// metrics route) and the remote-write encoder read, so a scrape and a push
// of the same cycle carry the same samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvd::metrics {

inline constexpr const char* contentType = "text/plain; version=0.0.4; charset=utf-8";

// Figures of a fast cycle that the status document does not carry (it
// stays as published): the raw counters behind its rates. Filled by the
// collector on the main loop, published beside the document.
struct Counters {
  std::string wanIf;                      // default-route interface of the reading
  std::optional<uint64_t> wanRxBytes;     // its kernel byte counters
  std::optional<uint64_t> wanTxBytes;
  std::optional<double> cpuBusySeconds;   // all CPUs since boot, from /proc/stat
  std::optional<double> cpuIdleSeconds;
};

// The remote writer's own figures, when it is on.
struct PushStats {
  uint64_t sentSamples = 0;
  uint64_t droppedSamples = 0;  // the oldest, dropped from a full queue or refused
  uint64_t failedRequests = 0;
  uint64_t queuedBatches = 0;
};

using Label = std::pair<const char*, std::string>;

struct Sample {
  std::vector<Label> labels;  // in the family's order; no two alike in a family
  std::string value;          // sample text: integers exactly, others shortest
};

struct Family {
  const char* name;
  const char* type;  // "gauge" or "counter"
  const char* help;
  std::vector<Sample> samples;  // a family without samples is written nowhere
};

// Every family of one encoded status document, in base units (bytes,
// seconds, ratios 0..1, bytes per second), named "orvane_...". Sections the
// document lacks or carries as null give no samples; MAC labels are lower
// case. nullopt when `document` is not a JSON object. Pure.
std::optional<std::vector<Family>> Collect(std::string_view document, const Counters& counters = {},
                                           const PushStats* push = nullptr);

// The exposition of `families`: each family's HELP and TYPE lines, then its
// samples.
std::string Text(const std::vector<Family>& families);

// Text(Collect(...)). The caller decides when to render (once per published
// document) and shares the result.
std::optional<std::string> Render(std::string_view document, const Counters& counters = {},
                                  const PushStats* push = nullptr);

}  // namespace orvd::metrics
