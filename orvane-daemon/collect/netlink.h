// The kernel's IPv6 address list over rtnetlink, without an `ip` child.
#pragma once

#include <optional>
#include <string>

namespace orvd::collect {

// The global-scope IPv6 addresses of interface `ifname`, one line each in
// the kernel's order and in the form `ip -6 -o addr show dev IF scope
// global` prints ("3: wan    inet6 2001:db8::2/64 scope global temporary"),
// so that the same reader picks the same address. nullopt when the kernel
// cannot be asked (no such interface, no netlink socket, a broken reply).
std::optional<std::string> netlinkIPv6Listing(const std::string& ifname);

}  // namespace orvd::collect
