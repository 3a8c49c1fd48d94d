// Load, CPU, memory, storage, temperature and clock figures.
#include "collect/system.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cctype>

#include "collect/fields.h"
#include "orv/fsx.h"
#include "orv/text.h"
#include "paths.h"

namespace orvd::collect {

namespace {

std::string readAll(const std::string& path) {
  std::string data;
  orv::fsx::readFile(path, data);
  return data;
}

// Names in `dir` matching the shell pattern, ascending.
std::vector<std::string> globNames(const std::string& dir, const char* pattern) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (fnmatch(pattern, e->d_name, FNM_PERIOD) == 0) names.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir returns names in no fixed order. The sort goes by bytes, so "cpu10" comes before
  // "cpu2"; callers here only take sums and maxima, which do not depend on it.
  std::sort(names.begin(), names.end());
  return names;
}

bool containsAny(const std::string& s, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char* w) { return s.find(w) != std::string::npos; });
}

// An empty reading leaves best as it was, so one unreadable sensor cannot wipe out a value already
// found.
void maxInto(std::optional<double>& best, std::optional<double> v) {
  if (v && (!best || *v > *best)) best = v;
}

// 0 stands for every unusable reading: text that does not parse, zero or a negative number.
// readCPUFreqFrom relies on this to leave such CPUs out of the mean.
int64_t readKHz(const std::string& path) {
  auto v = parseI64(orv::fsx::readTrimmed(path));
  return v && *v > 0 ? *v : 0;
}

}  // namespace

snapshot::Bytes readRootfs(const std::string& path) {
  snapshot::Bytes b;
  struct statfs st {};
  if (statfs(path.c_str(), &st) != 0) return b;
  auto bsize = static_cast<int64_t>(st.f_bsize);
  b.total = bsize * static_cast<int64_t>(st.f_blocks);
  // The casts come before the subtraction so that more available than total blocks gives a
  // negative number, which max turns into 0. With 1000 blocks of 4096 bytes and 900 available,
  // used is 100 * 4096 = 409600.
  b.used = std::max<int64_t>(bsize * (static_cast<int64_t>(st.f_blocks) - static_cast<int64_t>(st.f_bavail)), 0);
  b.pct = pctOf(b.used, b.total);
  return b;
}

std::optional<double> readMilliTemp(const std::string& path) {
  auto v = parseI64(orv::fsx::readTrimmed(path));
  if (!v) return std::nullopt;
  // A file holding 47812 gives 47.8.
  return round1(static_cast<double>(*v) / 1000);
}

std::optional<double> readTempFrom(const std::string& thermalRoot, const std::string& hwmonRoot) {
  std::optional<double> best;
  for (const std::string& zone : globNames(thermalRoot, "thermal_zone*")) {
    std::string dir = thermalRoot + "/" + zone;
    // Substring match on the lowered type, so "CPU-thermal" fits through "cpu".
    if (!containsAny(orv::text::lowerASCII(orv::fsx::readTrimmed(dir + "/type")), {"cpu", "soc", "x86_pkg_temp", "k10temp", "coretemp"}))
      continue;
    maxInto(best, readMilliTemp(dir + "/temp"));
  }
  // The hwmon devices are only a fallback: they are read when no fitting zone gave a temperature,
  // including when a zone fits but its temp file does not parse.
  if (best) return best;
  for (const std::string& dev : globNames(hwmonRoot, "hwmon*")) {
    std::string dir = hwmonRoot + "/" + dev;
    if (!containsAny(orv::text::lowerASCII(orv::fsx::readTrimmed(dir + "/name")), {"coretemp", "k10temp", "cpu_thermal", "soc_thermal"}))
      continue;
    for (const std::string& input : globNames(dir, "temp*_input")) maxInto(best, readMilliTemp(dir + "/" + input));
  }
  return best;
}

cpuFreq readCPUFreqFrom(const std::string& cpuRoot) {
  cpuFreq f;
  int64_t sum = 0;
  int64_t count = 0;
  int64_t maxKHz = 0;
  // The digit in the pattern keeps out sibling directories such as cpufreq and cpuidle.
  for (const std::string& cpu : globNames(cpuRoot, "cpu[0-9]*")) {
    std::string dir = cpuRoot + "/" + cpu + "/cpufreq/";
    int64_t cur = readKHz(dir + "scaling_cur_freq");
    if (cur > 0) {
      sum += cur;
      ++count;
    }
    maxKHz = std::max(maxKHz, readKHz(dir + "cpuinfo_max_freq"));
  }
  // CPUs at 1400000 and 600000 kHz give 2000000 / 2 / 1000 = 1000 MHz. Both divisions truncate,
  // and the guard avoids dividing by zero when no CPU reports a clock.
  if (count > 0) f.curMhz = sum / count / 1000;
  f.maxMhz = maxKHz / 1000;
  return f;
}

snapshot::System Collector::systemFast() {
  snapshot::System s;
  std::string loadavg = readAll(env.at(paths::procLoadavg));
  s.load = parseLoadavg(loadavg);

  cpuTimes cur = parseStatCPU(readAll(env.at(paths::procStat)));
  // The first call has no earlier sample and compares with a default cpuTimes; later calls measure
  // the span since the previous call, so an extra call shortens the next span.
  s.cpuPct = cpuPct(hasPrevCPU ? prevCPU : cpuTimes{}, cur);
  prevCPU = cur;
  hasPrevCPU = true;
  // Cleared first, so a cycle without usable CPU times leaves the counters empty instead of
  // repeating old ones.
  counters.cpuBusySeconds.reset();
  counters.cpuIdleSeconds.reset();
  if (cur.total > 0) {
    // The min keeps busy time from going below zero if idle exceeds total. At 100 ticks per
    // second, total 5000 and idle 4000 give 10 s busy and 40 s idle.
    counters.cpuBusySeconds = static_cast<double>(cur.total - std::min(cur.idle, cur.total)) / ticksPerSecond_;
    counters.cpuIdleSeconds = static_cast<double>(cur.idle) / ticksPerSecond_;
  }

  memSwap ms = memFromInfo(parseMeminfo(readAll(env.at(paths::procMeminfo))));
  s.mem = ms.mem;
  s.swap = ms.swap;
  s.rootfs = readRootfs(env.at("/"));
  s.tempC = readTempFrom(env.at(paths::thermalRoot), env.at(paths::hwmonRoot));
  // Parsed once and then kept; an empty result is tried again on the next call.
  if (cpuModel_.empty()) cpuModel_ = parseCPUModel(readAll(env.at(paths::procCpuinfo)));
  s.cpuModel = cpuModel_;
  s.cores = cores_;
  s.procs = parseProcs(readAll(env.at(paths::procLoadavg)));
  cpuFreq f = readCPUFreqFrom(env.at(paths::cpuRoot));
  s.cpuMhz = f.curMhz;
  s.cpuMaxMhz = f.maxMhz;
  return s;
}

}  // namespace orvd::collect
