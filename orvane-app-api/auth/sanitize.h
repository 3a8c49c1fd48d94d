#pragma once

#include <string>
#include <string_view>

namespace orvapi::auth {

inline constexpr size_t kMaxNameBytes = 96;
inline constexpr size_t kMaxIPBytes = 64;

// Display name of a device: trimmed, without control characters, at most 96
// bytes (cut at a character boundary); "device" when nothing is left.
std::string sanitizeName(std::string_view name);

// The trimmed text if it is an IPv4 or IPv6 address (zone allowed) of at
// most 64 bytes; otherwise empty.
std::string sanitizeIP(std::string_view ip);

}  // namespace orvapi::auth
