// System figure readers of the fast cycle: pure parsers over file text and
// readers over a root directory, so tests run them on fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "collect/collect.h"
#include "snapshot/snapshot.h"

namespace orvd::collect {

// The 1, 5 and 15 minute load averages; a field that does not parse stays 0.
std::array<double, 3> parseLoadavg(std::string_view text);
// Scheduling entities from the "running/total" field; 0 when unusable.
int64_t parseProcs(std::string_view text);

// Counters of the all-CPU line of /proc/stat ("cpu ..."); zero when missing.
cpuTimes parseStatCPU(std::string_view text);
// Busy share between two samples, percent with one decimal.
double cpuPct(cpuTimes prev, cpuTimes cur);

// Key -> value in bytes of /proc/meminfo (kB values times 1024).
std::map<std::string, int64_t> parseMeminfo(std::string_view text);
struct memSwap {
  snapshot::Bytes mem;
  snapshot::Bytes swap;
};
memSwap memFromInfo(const std::map<std::string, int64_t>& info);

// used/total in percent with one decimal; 0 when total <= 0.
double pctOf(int64_t used, int64_t total);

// Size and use of the file system holding `path` (reserved blocks count as
// used); all zero on failure.
snapshot::Bytes readRootfs(const std::string& path);

// Highest CPU or SoC temperature in degrees Celsius, one decimal, from
// thermal zones or, when none fits, from hwmon devices.
std::optional<double> readTempFrom(const std::string& thermalRoot, const std::string& hwmonRoot);
// A millidegree file as degrees with one decimal.
std::optional<double> readMilliTemp(const std::string& path);

// The processor model of /proc/cpuinfo ("" when none).
std::string parseCPUModel(std::string_view text);

struct cpuFreq {
  int64_t curMhz = 0;  // mean current clock of the CPUs reporting one
  int64_t maxMhz = 0;  // highest maximum clock
};
cpuFreq readCPUFreqFrom(const std::string& cpuRoot);

}  // namespace orvd::collect
