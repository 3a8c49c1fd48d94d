// Hex helpers and buffer fixtures shared by the library's tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tsms_test {

inline std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(v(hex[i]) << 4 | v(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string to_hex(const std::vector<uint8_t> &v) { return to_hex(v.data(), v.size()); }

// A NUL-terminated copy on the heap with no slack, so that reading past the
// terminator trips AddressSanitizer.
inline std::vector<char> exact_cstr(std::string_view s) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back('\0');
  v.shrink_to_fit();
  return v;
}

}  // namespace tsms_test
