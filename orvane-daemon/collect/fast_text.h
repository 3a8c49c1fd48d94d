// Parsers of the fast cycle's input: /proc files, `ip` output, address lists
// and os-release style files. Pure functions of their text, kept apart from
// the readers that feed them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/snapshot.h"

namespace orvd::collect {

// CPU counters of /proc/stat's all-CPU line, in clock ticks.
struct cpuTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
};

// The 1, 5 and 15 minute load averages; a field that does not parse stays 0.
std::array<double, 3> parseLoadavg(std::string_view text);
// Scheduling entities from the "running/total" field; 0 when unusable.
int64_t parseProcs(std::string_view text);

// Counters of the all-CPU line of /proc/stat ("cpu ..."); zero when missing.
cpuTimes parseStatCPU(std::string_view text);
// Busy share between two samples, percent with one decimal.
double cpuPct(cpuTimes prev, cpuTimes cur);

// Key -> value in bytes of /proc/meminfo (kB values times 1024); a value
// that is negative or too large for a byte count is left out.
std::map<std::string, int64_t> parseMeminfo(std::string_view text);
struct memSwap {
  snapshot::Bytes mem;
  snapshot::Bytes swap;
};
memSwap memFromInfo(const std::map<std::string, int64_t>& info);

// used/total in percent with one decimal; 0 when total <= 0.
double pctOf(int64_t used, int64_t total);

// The processor model of /proc/cpuinfo ("" when none).
std::string parseCPUModel(std::string_view text);

// The first non-loopback IPv4 address (IPv4-mapped forms count) of a list
// of numeric addresses, as a dotted quad; "" when none.
std::string pickIPv4(const std::vector<std::string>& addrs);
// The first acceptable global IPv6 address of a list, in canonical form.
std::string pickIPv6GUA(const std::vector<std::string>& addrs);
// The first stable global address in `ip -6 -o addr show` output.
std::string parseIPv6GUA(std::string_view text);
// Canonical text of `addr` when it is an IPv6 address fit to publish as the
// WAN address: not IPv4 or mapped, unspecified, loopback, multicast,
// link-local or unique-local. "" otherwise.
std::string acceptableIPv6(std::string_view addr);

// Brings a value to one decimal, halves away from zero.
double round1(double v);

// The interface of the lowest-metric default route in the text of
// /proc/net/route; "" when there is none.
std::string parseDefaultRoute(std::string_view text);

}  // namespace orvd::collect
