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

std::string readTrim(const std::string& path) {
  std::string text;
  if (!orv::fsx::readFile(path, text)) return "";
  return std::string(orv::text::trimSpace(text));
}

std::string readKVFile(const std::string& path, const std::string& key) {
  std::string text;
  if (!orv::fsx::readFile(path, text)) return "";
  for (std::string_view raw : orv::text::split(text, '\n')) {
    std::string_view line = orv::text::trimSpace(raw);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
    return orv::text::unquote(line.substr(eq + 1));
  }
  return "";
}

std::string readRelease(const Paths& p) {
  std::string r = readKVFile(p.orvaneRelease, "ORVANE_DESCRIPTION");
  if (r.empty()) r = readKVFile(p.openwrtRelease, "DISTRIB_DESCRIPTION");
  return r;
}

RouterInfo Info(const Paths& p) {
  RouterInfo info;
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0) info.name = host;
  info.model = readTrim(p.model);
  info.release = readRelease(p);
  info.kernel = readTrim(p.osRelease);
  info.ts = static_cast<int64_t>(std::time(nullptr));
  return info;
}

}  // namespace orvapi::hostinfo
