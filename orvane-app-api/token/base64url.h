// base64url without padding (RFC 4648 section 5).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvapi::token {

std::string b64urlEncode(std::string_view data);
// Strict decoding: no padding, no characters outside the alphabet, no
// impossible length, and the unused low bits of the last character zero, so
// that every byte string has exactly one accepted text.
std::optional<std::string> b64urlDecode(std::string_view text);

}  // namespace orvapi::token
