/*
 * Checks the readers for CPU, memory, load, temperature, clock speed, disk and uptime. Text
 * parsers get literal samples of the proc files, while the readers that take a path work on a
 * temporary tree. Bad input is a large part of the cases: most values fall back to 0, but a
 * temperature that cannot be read has no value. Percentages and temperatures are expected with one
 * decimal.
 */
#include "collect/system.h"

#include <gtest/gtest.h>

#include "collect/host.h"
#include "tests/fixture.h"

namespace orvd::collect {
namespace {

// Idle is the fourth number plus the fifth, 40 + 50 = 90 in the first row, and total is the sum of
// the numbers read, 280. With four numbers idle is the fourth alone; with three it is 0.
TEST(ParseStatCPU, Lines) {
  struct Case {
    const char* text;
    uint64_t total, idle;
  } cases[] = {
      {"cpu  10 20 30 40 50 60 70 0 0 0\ncpu0 1 2 3 4 5\n", 280, 90},
      {"cpu0 1 1 1 1\ncpu  1 2 3 4\n", 10, 4},        // the all-CPU line, wherever it is
      {"cpu  1 2 3\n", 6, 0},                          // too few fields for idle
      {"cpu  1 2 3 4 5 x 100\n", 15, 9},               // numbers stop at the first bad one
      {"intr 5\n", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    cpuTimes t = parseStatCPU(c.text);
    EXPECT_EQ(t.total, c.total) << c.text;
    EXPECT_EQ(t.idle, c.idle) << c.text;
  }
}

TEST(CpuPct, DeltasAndGuards) {
  EXPECT_EQ(cpuPct({0, 0}, {1000, 250}), 75.0);     // first cycle: since boot
  // Total grows by 300 and idle by 100, so 200 / 300 is busy, rounded to 66.7.
  EXPECT_EQ(cpuPct({1000, 250}, {1300, 350}), 66.7);
  EXPECT_EQ(cpuPct({1000, 250}, {1000, 250}), 0);   // no time passed
  EXPECT_EQ(cpuPct({1000, 250}, {900, 250}), 0);    // counters went back
  // Here idle falls from 250 to 200 while total grows. Without the guard the busy share would come
  // out above 100 percent.
  EXPECT_EQ(cpuPct({1000, 250}, {1100, 200}), 0);
  EXPECT_EQ(cpuPct({1000, 250}, {1100, 400}), 0);   // idle grew more than total
  EXPECT_EQ(cpuPct({0, 0}, {3, 2}), 33.3);
}

// Values are stored as bytes, so kB lines are multiplied by 1024. Used memory is total minus
// available: (1000 - 600) * 1024 = 409600, which is 40 percent. Lines without a readable number
// leave no key behind.
TEST(ParseMeminfo, MemoryAndSwap) {
  auto info = parseMeminfo(
      "MemTotal:        1000 kB\nMemFree:          200 kB\nMemAvailable:     600 kB\n"
      "SwapTotal:        100 kB\nSwapFree:          25 kB\nBogus: x kB\nshort\n");
  EXPECT_EQ(info.count("Bogus"), 0u);
  memSwap m = memFromInfo(info);
  EXPECT_EQ(m.mem.total, 1024000);
  EXPECT_EQ(m.mem.used, 409600);
  EXPECT_EQ(m.mem.pct, 40);
  EXPECT_EQ(m.swap.total, 102400);
  EXPECT_EQ(m.swap.used, 76800);
  EXPECT_EQ(m.swap.pct, 75);

  // Without MemAvailable the free memory counts; no swap gives zeros.
  m = memFromInfo(parseMeminfo("MemTotal: 3000 kB\nMemFree: 1000 kB\n"));
  EXPECT_EQ(m.mem.used, 2048000);
  EXPECT_EQ(m.mem.pct, 66.7);
  EXPECT_EQ(m.swap.pct, 0);
  // A later line wins; used never goes below zero.
  m = memFromInfo(parseMeminfo("MemTotal: 10 kB\nMemAvailable: 20 kB\nMemTotal: 5 kB\n"));
  EXPECT_EQ(m.mem.total, 5120);
  // The available 20 kB exceeds the total of 5 kB, so the difference would be -15 kB.
  EXPECT_EQ(m.mem.used, 0);
  // Values whose bytes do not fit, or below zero, count as missing.
  info = parseMeminfo("MemTotal: 9007199254740992 kB\nMemFree: -5 kB\nSwapTotal: 9007199254740991 kB\n");
  EXPECT_EQ(info.count("MemTotal"), 0u);
  EXPECT_EQ(info.count("MemFree"), 0u);
  // The largest value that fits: 2^53 kB would be 2^63 bytes, one more than a signed 64-bit number
  // can hold, while 2^53 - 1 stays inside.
  EXPECT_EQ(info.at("SwapTotal"), 9007199254740991 * 1024);
  m = memFromInfo(parseMeminfo("MemTotal: 1000 kB\nMemFree: 400 kB\nMemAvailable: -9007199254740991 kB\n"));
  // The negative MemAvailable was dropped in parsing, so MemFree steps in: (1000 - 400) * 1024 =
  // 614400.
  EXPECT_EQ(m.mem.used, 614400);
  EXPECT_EQ(m.mem.pct, 60);
}

TEST(ParseLoadavg, LoadAndProcs) {
  auto l = parseLoadavg("0.52 1.05 0.97 2/345 12345\n");
  EXPECT_EQ(l[0], 0.52);
  EXPECT_EQ(l[1], 1.05);
  EXPECT_EQ(l[2], 0.97);
  EXPECT_EQ(parseProcs("0.52 1.05 0.97 2/345 12345\n"), 345);
  l = parseLoadavg("0.5 x 2");
  // A bad number zeroes only its own place, and the third value is still read. With fewer than
  // three fields, as in "1 2" below, even the first load is 0.
  EXPECT_EQ(l[1], 0);
  EXPECT_EQ(l[2], 2);
  EXPECT_EQ(parseLoadavg("1 2")[0], 0);
  // The process count is the part after the slash in the fourth field, so a field without a slash
  // gives 0.
  EXPECT_EQ(parseProcs("1 2 3 4"), 0);
  EXPECT_EQ(parseProcs("1 2 3 1/0"), 0);
  EXPECT_EQ(parseProcs(""), 0);
}

TEST(ParseCPUModel, FirstKnownKey) {
  EXPECT_EQ(parseCPUModel("processor\t: 0\nmodel name\t: ARMv8 Processor rev 4 (v8l)\nHardware : X\n"),
            "ARMv8 Processor rev 4 (v8l)");
  // An empty value does not end the search; the Hardware line after it supplies the name.
  EXPECT_EQ(parseCPUModel("Processor\t:\nHardware\t: MediaTek MT7981\n"), "MediaTek MT7981");
  // The key must match as a whole: "model name extra" is not "model name".
  EXPECT_EQ(parseCPUModel("model name extra: no\nCPU part : 0xd03\n"), "");
}

TEST(ReadTempFrom, ThermalZonesThenHwmon) {
  testing::TempTree t;
  t.write("/thermal/thermal_zone0/type", "cpu-thermal\n");
  t.write("/thermal/thermal_zone0/temp", "45250\n");
  t.write("/thermal/thermal_zone1/type", "SOC_Thermal\n");
  t.write("/thermal/thermal_zone1/temp", "51960\n");
  t.write("/thermal/thermal_zone2/type", "wifi\n");
  t.write("/thermal/thermal_zone2/temp", "90000\n");
  t.write("/hwmon/hwmon0/name", "coretemp\n");
  t.write("/hwmon/hwmon0/temp1_input", "99000\n");
  // The higher of the two matching zones wins, 51960 giving 51.96 and rounded 52.0. SOC_Thermal
  // matches in spite of its capitals, and the wifi zone at 90 degrees is ignored. Since a zone
  // matched, the hotter coretemp input is not used.
  EXPECT_EQ(readTempFrom(t.path("/thermal"), t.path("/hwmon")), 52.0);

  // No matching zone: the highest of the matching hwmon inputs.
  testing::TempTree h;
  h.write("/thermal/thermal_zone0/type", "battery\n");
  h.write("/thermal/thermal_zone0/temp", "30000\n");
  h.write("/hwmon/hwmon1/name", "k10temp\n");
  h.write("/hwmon/hwmon1/temp1_input", "41000\n");
  h.write("/hwmon/hwmon1/temp2_input", "48440\n");
  h.write("/hwmon/hwmon1/temp3_input", "47000\n");
  h.write("/hwmon/hwmon1/temp4_label", "99000\n");
  h.write("/hwmon/hwmon2/name", "nvme\n");
  h.write("/hwmon/hwmon2/temp1_input", "70000\n");
  // 48440 becomes 48.4. temp4_label does not count because it is not an input, and nvme is not a
  // matching sensor name.
  EXPECT_EQ(readTempFrom(h.path("/thermal"), h.path("/hwmon")), 48.4);

  testing::TempTree none;
  none.write("/thermal/thermal_zone0/type", "cpu\n");
  none.write("/thermal/thermal_zone0/temp", "n/a\n");
  // A matching zone with an unreadable temperature and no hwmon tree gives nullopt, so that it
  // cannot be taken for zero degrees.
  EXPECT_EQ(readTempFrom(none.path("/thermal"), none.path("/hwmon")), std::nullopt);
  EXPECT_EQ(readMilliTemp(none.path("/missing")), std::nullopt);
}

TEST(ReadCPUFreqFrom, MeanCurrentAndHighestMax) {
  testing::TempTree t;
  t.write("/cpu/cpu0/cpufreq/scaling_cur_freq", "1200000\n");
  t.write("/cpu/cpu0/cpufreq/cpuinfo_max_freq", "1800000\n");
  t.write("/cpu/cpu1/cpufreq/scaling_cur_freq", "600500\n");
  t.write("/cpu/cpu1/cpufreq/cpuinfo_max_freq", "2000999\n");
  t.write("/cpu/cpu2/cpufreq/scaling_cur_freq", "0\n");  // not counted
  t.write("/cpu/cpu3/cpufreq/scaling_cur_freq", "-5\n");
  t.write("/cpu/cpufreq/policy0/scaling_cur_freq", "9999999\n");  // not a CPU
  cpuFreq f = readCPUFreqFrom(t.path("/cpu"));
  // The files hold kHz and the result is cut to whole MHz. Counting the zero of cpu2 in the mean
  // would pull it down to 600.
  EXPECT_EQ(f.curMhz, 900);  // (1200000 + 600500) / 2 / 1000
  EXPECT_EQ(f.maxMhz, 2000);

  testing::TempTree empty;
  f = readCPUFreqFrom(empty.path("/cpu"));
  EXPECT_EQ(f.curMhz, 0);
  EXPECT_EQ(f.maxMhz, 0);
}

// Uses the root of the machine that runs the test, so only relations between the numbers can be
// checked, not exact sizes.
TEST(ReadRootfs, RealFileSystem) {
  snapshot::Bytes b = readRootfs("/");
  EXPECT_GT(b.total, 0);
  EXPECT_LE(b.used, b.total);
  snapshot::Bytes none = readRootfs("/no/such/dir");
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.pct, 0);
}

TEST(ReadUptime, WholeSeconds) {
  testing::TempTree t;
  t.write("/up", "12345.99 1000.00\n");
  t.write("/bad", "x 1\n");
  // The fraction is cut off, not rounded: 12345.99 gives 12345.
  EXPECT_EQ(readUptime(t.path("/up")), 12345);
  EXPECT_EQ(readUptime(t.path("/bad")), 0);
  EXPECT_EQ(readUptime(t.path("/missing")), 0);
}

}  // namespace
}  // namespace orvd::collect
