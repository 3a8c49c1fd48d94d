// `uci show` output: any text leaves every setting inside its bounds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orvapi::config::Settings;
  Settings s = orvapi::config::Defaults();
  // Input that sets nothing leaves the defaults, so these must lie inside the bounds as well.
  orvapi::config::ApplyUCIShow(std::string_view(reinterpret_cast<const char*>(data), size), s);
  // The floor of RefreshAbsTTL is RefreshTTL, not a constant: input that raises only RefreshTTL
  // must still leave the two in order. GlobalFails may be 0, unlike LoginFails.
  bool ok = s.AccessTTL >= 60 && s.AccessTTL <= 86400 && s.RefreshTTL >= 3600 &&
            s.RefreshTTL <= 31536000 && s.RefreshAbsTTL >= s.RefreshTTL &&
            s.RefreshAbsTTL <= 63072000 && s.LoginFails >= 1 && s.LoginFails <= 100 &&
            s.Lockout >= 5 && s.Lockout <= 86400 && s.GlobalFails >= 0 &&
            s.GlobalFails <= 10000 && s.GlobalWindow >= 60 && s.GlobalWindow <= 86400 &&
            (s.DaemonURL.starts_with("http://") || s.DaemonURL.starts_with("https://"));
  for (const auto& n : s.ServiceWhitelist) ok = ok && orvapi::config::validServiceName(n);
  if (!ok) std::abort();
  return 0;
}
