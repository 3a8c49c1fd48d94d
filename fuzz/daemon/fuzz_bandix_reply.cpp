// Replies of the traffic monitor bridge and its settings over any bytes:
// every reader decodes or gives nothing; counts of the limits digest match
// and the settings keep a positive offline timeout.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "collect/bandix_reply.h"

using namespace orvd::collect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string> reply(std::in_place, reinterpret_cast<const char*>(data), size);
  if (auto env = decodeEnvelope(*reply); env && env->hasData) {
    orv::json::Record r(env->data, true);
    std::vector<const orv::json::Value*> items;
    (void)listOf(r, "d", items);
  }
  if (auto lim = parseBandixLimits(reply)) {
    if (static_cast<int64_t>(lim->whitelist.size()) > lim->limits.whitelistCount ||
        static_cast<int64_t>(lim->quotas.size()) > lim->limits.quotaCount)
      std::abort();
    int64_t sched = 0;
    for (const auto& [mac, n] : lim->schedules) sched += n;
    if (sched > lim->limits.scheduleCount) std::abort();
  }
  (void)parseBandixConn(reply);
  (void)parseBandixDNS(reply);
  if (parseBandixUCI(*reply).offlineTimeout <= 0) std::abort();
  return 0;
}
