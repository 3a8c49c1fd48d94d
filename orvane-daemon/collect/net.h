// WAN readers of the fast cycle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orv/proc.h"

namespace orvd::collect {

// The first non-loopback IPv4 address (IPv4-mapped forms count) of a list
// of numeric addresses, as a dotted quad; "" when none.
std::string pickIPv4(const std::vector<std::string>& addrs);
// The first acceptable global IPv6 address of a list, in canonical form.
std::string pickIPv6GUA(const std::vector<std::string>& addrs);
// The first stable global address in `ip -6 -o addr show` output.
std::string parseIPv6GUA(std::string_view text);
// Canonical text of `addr` when it is an IPv6 address fit to publish as the
// WAN address: not IPv4 or mapped, unspecified, loopback, multicast,
// link-local or unique-local. "" otherwise.
std::string acceptableIPv6(std::string_view addr);

// The interface's global IPv6 address: from `ip` (2 s limit), else from
// the OS address list.
std::string ifaceIPv6GUA(const std::string& name, const orv::proc::Runner& run,
                         const std::vector<std::string>& addrs);

// Bytes per second between two counter readings dt seconds apart; 0 when
// the counter went down or dt is not positive.
int64_t deltaBps(uint64_t prev, uint64_t cur, double dt);

// The OS address list of an interface as numeric text, in listing order.
std::vector<std::string> systemIfaceAddrs(const std::string& name);

}  // namespace orvd::collect
