#include "store/retention.h"

#include <algorithm>

namespace orvapi::store {

bool chainDead(const Device& d, const Retention& r, int64_t now) {
  return d.Revoked || now > d.RefreshExp || now >= d.Created + r.RefreshAbsTTL;
}

std::vector<Device> Prune(State& st, const Retention& r, int64_t now) {
  std::vector<Device> gone;
  std::erase_if(st.Devices, [&](const Device& d) {
    bool drop = chainDead(d, r, now) && d.LastSeen + r.AccessTTL < now;
    if (drop) gone.push_back(d);
    return drop;
  });
  return gone;
}

std::vector<Device> MakeRoom(State& st, const Retention& r) {
  std::vector<Device> gone;
  const size_t cap = std::max<size_t>(r.MaxDevices, 1);
  while (st.Devices.size() >= cap) {
    auto oldest = std::min_element(
        st.Devices.begin(), st.Devices.end(),
        [](const Device& a, const Device& b) { return a.LastSeen < b.LastSeen; });
    gone.push_back(std::move(*oldest));
    st.Devices.erase(oldest);
  }
  return gone;
}

}  // namespace orvapi::store
