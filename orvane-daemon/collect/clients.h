// LAN client inventory: the neighbour table, the wireless station lists and
// the DHCP leases merged into one list of devices.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "collect/clients_text.h"
#include "collect/runner.h"
#include "snapshot/snapshot.h"

namespace orvd::collect {

struct wifiClient {
  std::string Iface;
  int64_t InactiveMs = 0;
  bool HasInact = false;
};

inline constexpr const char* kErrClientsARP = "clients: /proc/net/arp unavailable";
inline constexpr size_t kMaxClientItems = 32;

// Interfaces with a "wireless" directory under /sys/class/net, ascending.
std::vector<std::string> wirelessIfaces(const Env& env);
std::map<std::string, wifiClient> collectWireless(const Env& env);

bool isLANSide(std::string_view device, std::string_view wanIface);

snapshot::Clients mergeClients(const std::vector<arpEntry>& arp,
                               const std::map<std::string, leaseInfo>& leases,
                               const std::map<std::string, wifiClient>& wifi,
                               std::string_view wanIface, int64_t now);

// `now` is the collection time in Unix seconds.
std::expected<snapshot::Clients, std::string> collectClients(std::string_view wanIface,
                                                             int64_t now,
                                                             const Env& env);

}  // namespace orvd::collect
