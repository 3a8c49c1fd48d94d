// The configuration session id kept in a device's record.
#include "paths.h"
#include "session.h"

namespace orvapi {

std::string deviceConfigSID(const store::Store& st, const std::string& deviceID, int64_t now) {
  auto loaded = st.Load();
  if (!loaded.ok()) return "";
  for (const auto& d : loaded.value) {
    if (d.ID != deviceID) continue;
    if (d.ConfigSID.empty()) return "";
    if (d.ConfigSIDExp > 0 && now >= d.ConfigSIDExp - paths::kConfigSessionMargin) return "";
    return d.ConfigSID;
  }
  return "";
}

}  // namespace orvapi
