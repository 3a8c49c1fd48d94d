// The client inventory's sources over any text: /proc/net/arp, the DHCP
// leases, `iw station dump` and `iwinfo assoclist`. MACs come out in lower
// case, and every assoclist MAC has the six-group form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/clients_text.h"

using namespace orvd::collect;

namespace {

bool lower(const std::string& s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& e : parseARP(text))
    if (!lower(e.MAC) || e.IP.empty() || e.Device.empty()) std::abort();
  for (const auto& [mac, lease] : parseLeases(text))
    if (!lower(mac) || lease.Host == "*") std::abort();
  for (const auto& [mac, ms] : parseIWStationDump(text))
    if (!lower(mac) || mac.empty()) std::abort();
  for (const auto& mac : parseIwinfoAssoclist(text))
    if (!lower(mac) || mac.size() != 17) std::abort();
  return 0;
}
