// The fast cycle's parsers over any text: /proc/stat, meminfo, loadavg,
// cpuinfo, the route table, `ip -6 -o addr` output and os-release files.
// Figures stay in their ranges and picked addresses are canonical.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/fast_text.h"
#include "orv/text.h"

using namespace orvd::collect;

namespace {

bool pctOK(double p) { return p >= 0 && p <= 100; }

bool bytesOK(const orvd::snapshot::Bytes& b) {
  return b.used >= 0 && b.used <= (b.total > 0 ? b.total : 0) && pctOK(b.pct);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (double l : parseLoadavg(text))
    if (!std::isfinite(l)) std::abort();
  if (parseProcs(text) < 0) std::abort();

  cpuTimes t = parseStatCPU(text);
  if (!pctOK(cpuPct(cpuTimes{}, t)) || !pctOK(cpuPct(t, cpuTimes{t.total + 100, t.idle + 50})))
    std::abort();

  memSwap ms = memFromInfo(parseMeminfo(text));
  if (!bytesOK(ms.mem) || !bytesOK(ms.swap)) std::abort();

  std::string model = parseCPUModel(text);
  if (model.find('\n') != std::string::npos) std::abort();

  std::string route = parseDefaultRoute(text);
  if (route.find_first_of(" \t\n") != std::string::npos) std::abort();

  std::string v6 = parseIPv6GUA(text);
  if (!v6.empty() && acceptableIPv6(v6) != v6) std::abort();
  std::string first(text.substr(0, text.find('\n')));
  std::string v4 = pickIPv4({first});
  if (!v4.empty() && pickIPv4({v4}) != v4) std::abort();
  std::string gua = pickIPv6GUA({first});
  if (!gua.empty() && acceptableIPv6(gua) != gua) std::abort();

  (void)orv::text::findKV(text, "DISTRIB_DESCRIPTION");
  return 0;
}
