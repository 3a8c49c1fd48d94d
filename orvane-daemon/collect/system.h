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
#include "collect/fast_text.h"
#include "snapshot/snapshot.h"

namespace orvd::collect {

// Size and use of the file system holding `path` (reserved blocks count as
// used); all zero on failure.
snapshot::Bytes readRootfs(const std::string& path);

// Highest CPU or SoC temperature in degrees Celsius, one decimal, from
// thermal zones or, when none fits, from hwmon devices.
std::optional<double> readTempFrom(const std::string& thermalRoot, const std::string& hwmonRoot);
// A millidegree file as degrees with one decimal.
std::optional<double> readMilliTemp(const std::string& path);

struct cpuFreq {
  int64_t curMhz = 0;  // mean current clock of the CPUs reporting one
  int64_t maxMhz = 0;  // highest maximum clock
};
cpuFreq readCPUFreqFrom(const std::string& cpuRoot);

}  // namespace orvd::collect
