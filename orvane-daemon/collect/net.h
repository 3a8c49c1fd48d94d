// WAN readers of the fast cycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/fast_text.h"
#include "orv/proc.h"

namespace orvd::collect {

// The interface's global IPv6 address: from the kernel's listing in `ip -o`
// form when there is one, else from `ip` (2 s limit); failing both, from
// the OS address list.
std::string ifaceIPv6GUA(const std::string& name, const orv::proc::Runner& run,
                         const std::vector<std::string>& addrs,
                         const std::optional<std::string>& kernelListing = std::nullopt);

// Bytes per second between two counter readings dt seconds apart; 0 when
// the counter went down or dt is not positive.
int64_t deltaBps(uint64_t prev, uint64_t cur, double dt);

// The OS address list of an interface as numeric text, in listing order.
std::vector<std::string> systemIfaceAddrs(const std::string& name);

}  // namespace orvd::collect
