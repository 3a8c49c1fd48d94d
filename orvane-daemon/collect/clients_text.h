// Parsers of the client inventory's sources: /proc/net/arp, the DHCP leases
// file and the station lists of `iw` and `iwinfo`. Pure functions of their
// text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvd::collect {

struct arpEntry {
  std::string IP;
  std::string MAC;  // lower case
  std::string Device;
};

struct leaseInfo {
  std::string IP;
  std::string Host;
};

// Complete entries (flags 0x2) of /proc/net/arp after its title line.
std::vector<arpEntry> parseARP(std::string_view text);
// Leases by lower-case MAC ("*" as the host name gives "").
std::map<std::string, leaseInfo> parseLeases(std::string_view text);
// Inactive time in ms by station MAC of `iw dev X station dump`.
std::map<std::string, int64_t> parseIWStationDump(std::string_view text);
// Station MACs at the line starts of `iwinfo X assoclist`.
std::vector<std::string> parseIwinfoAssoclist(std::string_view text);

}  // namespace orvd::collect
