// Escaping rules shared by the JSON writer and the compactor (internal).
#pragma once

#include <string>
#include <string_view>

namespace orv::json::detail {

// Bytes that are copied into a string literal as they are: printable ASCII
// but for '"', '\\', '<', '>' and '&'. A table, as this is the inner loop of
// every string written.
inline constexpr struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0x20; c < 0x80; ++c)
      plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
} kPlainBytes;

inline bool plainByte(unsigned char c) { return kPlainBytes.plain[c]; }

// \u00XX for one byte.
void appendU00(std::string& out, unsigned char c);

// Appends s[i..] up to (not including) the byte that ends the run of bytes
// copied as they are; handles one non-plain character per call. Shared by
// appendString and the string copier of appendCompact. Returns the number of
// input bytes consumed. Bytes below 0x20, '"' and '\\' are the caller's.
size_t appendNonASCIIOrHTML(std::string& out, std::string_view s, size_t i);

}  // namespace orv::json::detail
