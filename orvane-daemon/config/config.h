// Daemon settings from the UCI configuration "orvane-daemon".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/proc.h"

namespace orvd::config {

inline constexpr int defaultInterval = 2;
inline constexpr const char* defaultListen = "127.0.0.1";
inline constexpr int defaultPort = 8899;

inline constexpr int defaultPushInterval = 30;

// Pushing the metrics to a remote-write receiver; off while url is empty.
struct RemoteWrite {
  std::string url;                    // http:// or https://
  int interval = defaultPushInterval;  // seconds, 5..3600
  // Basic authentication, or a bearer token (the token wins when both are
  // given). Secrets: never logged, never in an argv.
  std::string user;
  std::string password;
  std::string token;
  // Labels every pushed series carries, beside instance; names are label
  // names, none of them reserved ("__" prefix, "instance").
  std::vector<std::pair<std::string, std::string>> labels;
};

// Passed by value; always within bounds once Load or ApplyUCIShow returns.
struct Config {
  int Interval = defaultInterval;  // fast-cycle period, seconds, 1..300
  std::string Listen = defaultListen;  // host part of the listen address
  int Port = defaultPort;          // 1..65535
  bool Metrics = true;             // serve the metrics route beside the status one
  RemoteWrite Push;
  // The "instance" label of pushed series; "" means the host name (the
  // caller fills it in).
  std::string Instance;
};

// Whether `url` is one a remote writer can post to: http:// or https://
// followed by a host.
bool isPushURL(std::string_view url);

// A URL fit for a log line: any user:password@ part removed.
std::string shownURL(std::string_view url);

// Defaults, then `uci -q show orvane-daemon` (3 s limit) when it runs
// cleanly. Never fails; logs one line per setting it had to replace, or one
// line with the defaults when uci fails.
Config Load(const orv::proc::Runner& run = orv::proc::defaultRunner());

// Updates `cfg` from the text of a `uci show` listing and clamps it. For
// every setting whose last given value is not used as given (not a number,
// out of range, empty, not an address), one line naming the setting, the
// value given and the value used goes into `replaced` when it is not null.
void ApplyUCIShow(std::string_view text, Config& cfg, std::vector<std::string>* replaced = nullptr);

// An IPv4 or IPv6 literal (IPv6 with an optional %zone) or a host name of
// letters, digits and hyphens in dot-separated labels.
bool isListenHost(std::string_view host);

// Brings every field into its bounds.
void clamp(Config& cfg);

// "host:port", or "[host]:port" when the host contains a ':'.
std::string ListenAddr(const Config& cfg);

}  // namespace orvd::config
