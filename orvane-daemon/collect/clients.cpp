/*
 * Builds the list of LAN devices from three sources joined by MAC address. collectClients reads
 * the neighbour table first and fails only if that gives no text; the wireless stations and DHCP
 * leases are extras that may be empty. mergeClients starts from the neighbours, adds stations not
 * yet known, then fills in lease details. The join relies on the parsers' lower-case MAC
 * addresses, since the map keys are compared exactly.
 */
#include "collect/clients.h"
#include "paths.h"

#include <glob.h>

#include <algorithm>

namespace orvd::collect {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::vector<std::string> wirelessIfaces(const Env& env) {
  std::vector<std::string> out;
  glob_t g{};
  std::string pat = env.at(paths::netClass) + "*/wireless";
  // Without GLOB_PERIOD, "*" would pass over interface names that start with a dot.
  if (::glob(pat.c_str(), GLOB_PERIOD, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; i++) {
      std::string_view p = g.gl_pathv[i];
      p.remove_suffix(std::string_view("/wireless").size());
      out.emplace_back(p.substr(p.rfind('/') + 1));
    }
  }
  ::globfree(&g);
  // Sorts by bare name, which can differ from the order of whole paths: "wlan0-1/wireless"
  // precedes "wlan0/wireless" in byte order because '-' is below '/', yet "wlan0" precedes
  // "wlan0-1".
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, wifiClient> collectWireless(const Env& env) {
  std::map<std::string, wifiClient> out;
  auto ifaces = wirelessIfaces(env);
  if (ifaces.empty()) return out;
  if (onPath(paths::iwProgram, env)) {
    for (const auto& ifc : ifaces) {
      CmdOut r = execTimeout(paths::stationTimeout, paths::iwProgram, {"dev", ifc, "station", "dump"}, env);
      if (!r.ok()) continue;
      // A MAC listed on several interfaces keeps the entry of the last one in name order.
      for (const auto& [mac, ms] : parseIWStationDump(r.output)) out[mac] = {ifc, ms, true};
    }
  } else if (onPath(paths::iwinfoProgram, env)) {
    for (const auto& ifc : ifaces) {
      CmdOut r = execTimeout(paths::stationTimeout, paths::iwinfoProgram, {ifc, "assoclist"}, env);
      if (!r.ok()) continue;
      // iwinfo is asked only when iw is not on the path. No idle time is taken from its list, so
      // HasInact stays false and the 0 is not used as a reading.
      for (const auto& mac : parseIwinfoAssoclist(r.output)) out[mac] = {ifc, 0, false};
    }
  }
  return out;
}

bool isLANSide(std::string_view device, std::string_view wanIface) {
  if (device.empty() || device == "lo") return false;
  // An empty wanIface excludes no device by name; the prefix list below still applies.
  if (!wanIface.empty() && device == wanIface) return false;
  for (std::string_view p : {"docker", "veth", "virbr", "tun", "wg", "tailscale"})
    if (startsWith(device, p)) return false;
  return true;
}

snapshot::Clients mergeClients(const std::vector<arpEntry>& arp,
                               const std::map<std::string, leaseInfo>& leases,
                               const std::map<std::string, wifiClient>& wifi,
                               std::string_view wanIface, int64_t now) {
  std::map<std::string, snapshot::Client> byMac;
  for (const auto& e : arp) {
    if (!isLANSide(e.Device, wanIface)) continue;
    byMac[e.MAC] = {e.MAC, e.IP, "", e.Device, now};
  }
  for (const auto& [mac, st] : wifi) {
    // A station already known from the neighbour table keeps that table's device and address; only
    // its last-seen time can change.
    auto [it, added] = byMac.try_emplace(mac);
    if (added) it->second = {mac, "", "", st.Iface, now};
    if (st.HasInact) {
      // Whole seconds are subtracted: with now = 1000 and 2500 ms idle, 2500 / 1000 is 2 and the
      // time becomes 998. The test below lets the time move only backwards from now.
      int64_t t = now - st.InactiveMs / 1000;
      if (t < it->second.lastSeen) it->second.lastSeen = t;
    }
  }
  snapshot::Clients out;
  out.items.reserve(byMac.size());
  for (auto& [mac, c] : byMac) {
    // Leases add no device of their own. The neighbour table's address wins over the leased one,
    // which fills only an empty ip.
    if (auto l = leases.find(mac); l != leases.end()) {
      if (c.ip.empty()) c.ip = l->second.IP;
      c.host = l->second.Host;
    }
    out.items.push_back(std::move(c));
  }
  snapshot::SortClients(out.items);
  // Counted before the cut, so 40 devices give a total of 40 with 32 items. Sorting comes first
  // because it decides which items remain.
  out.total = static_cast<int64_t>(out.items.size());
  if (out.items.size() > kMaxClientItems) out.items.resize(kMaxClientItems);
  return out;
}

std::expected<snapshot::Clients, std::string> collectClients(std::string_view wanIface,
                                                             int64_t now, const Env& env) {
  std::string arpText;
  if (!readSmallFile(env.at(paths::procNetArp), arpText) || arpText.empty())
    return std::unexpected(kErrClientsARP);
  auto wifi = collectWireless(env);
  std::string leaseText;
  readSmallFile(env.at(paths::dhcpLeases), leaseText);
  auto leases = parseLeases(leaseText);
  return mergeClients(parseARP(arpText), leases, wifi, wanIface, now);
}

}  // namespace orvd::collect
