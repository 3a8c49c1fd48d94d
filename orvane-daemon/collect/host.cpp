// Host identity: name, model, release, kernel and uptime.
#include "collect/host.h"

#include <cmath>

#include "collect/collect.h"
#include "collect/fields.h"
#include "orv/fsx.h"
#include "paths.h"

namespace orvd::collect {

// Takes the first blank-separated field, so the second number in the file is ignored. A reading
// such as 12345.67 gives 12345.
int64_t readUptime(const std::string& path) {
  std::string text = orv::fsx::readTrimmed(path);
  auto f = fields(text);
  if (f.empty()) return 0;
  auto v = parseDouble(f[0]);
  // The upper bound sits below the int64_t maximum, because casting a larger double would be
  // undefined behaviour.
  if (!v || *v < 0 || *v > 9e18) return 0;
  return static_cast<int64_t>(std::trunc(*v));
}

snapshot::Host Collector::hostFast(const std::string& cachedModel) {
  snapshot::Host h;
  h.hostname = env.hostname();
  h.model = orv::fsx::readTrimmed(env.at(paths::sysinfoModel));
  // The file wins when it has text; cachedModel only fills the gap.
  if (h.model.empty()) h.model = cachedModel;
  h.release = orv::fsx::readKeyValue(env.at(paths::orvaneRelease), "ORVANE_DESCRIPTION");
  if (h.release.empty()) h.release = orv::fsx::readKeyValue(env.at(paths::openwrtRelease), "DISTRIB_DESCRIPTION");
  h.kernel = orv::fsx::readTrimmed(env.at(paths::osrelease));
  h.uptime = readUptime(env.at(paths::procUptime));
  return h;
}

}  // namespace orvd::collect
