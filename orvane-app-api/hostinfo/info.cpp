/*
 * Collects the router's description from the host name, a few small files and the clock, each
 * source filling its own field so that one failure leaves the others intact.
 */
#include "hostinfo/info.h"

#include <unistd.h>

#include <ctime>

#include <orv/fsx.h>
#include <orv/text.h>

namespace orvapi::hostinfo {

orv::json::Value RouterInfo::toJSON() const {
  orv::json::Value o = orv::json::Value::object();
  o["name"] = name;
  o["model"] = model;
  o["release"] = release;
  o["kernel"] = kernel;
  o["ts"] = ts;
  return o;
}

std::string readRelease(const Paths& p) {
  std::string r = orv::fsx::readKeyValue(p.orvaneRelease, "ORVANE_DESCRIPTION");
  // An empty ORVANE_DESCRIPTION counts as missing and also falls back.
  if (r.empty()) r = orv::fsx::readKeyValue(p.openwrtRelease, "DISTRIB_DESCRIPTION");
  return r;
}

RouterInfo Info(const Paths& p) {
  RouterInfo info;
  // Zero-filled and passed one byte short, so the name stays terminated even if truncated.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0) info.name = host;
  info.model = orv::fsx::readTrimmed(p.model);
  info.release = readRelease(p);
  info.kernel = orv::fsx::readTrimmed(p.osRelease);
  info.ts = static_cast<int64_t>(std::time(nullptr));
  return info;
}

}  // namespace orvapi::hostinfo
