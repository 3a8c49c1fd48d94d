// Escaping rules shared by the JSON writer and the compactor (internal).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "orv/json.h"

namespace orv::json::detail {

// detail::plainASCII as a table, as this is the inner loop of every string
// written.
inline constexpr struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = plainASCII(static_cast<unsigned char>(c));
  }
} kPlainBytes;

inline bool plainByte(unsigned char c) { return kPlainBytes.plain[c]; }

#if defined(__GNUC__)
// True when none of the sizeof(V) bytes at p needs escaping: every byte
// tested at once in a vector register (SSE2, NEON).
template <typename V>
inline bool plainBlock(const char* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  auto bad = (static_cast<V>(v - 0x20) >= 0x60) | (v == '"') | (v == '\\') | (v == '<') | (v == '>') | (v == '&');
  uint64_t word[sizeof v / 8];
  std::memcpy(word, &bad, sizeof v);
  uint64_t any = 0;
  for (uint64_t w : word) any |= w;
  return any == 0;
}
#endif

// True when every byte of s is plain: the test before the one-copy path of
// every string written. Texts of 8 bytes and more are tested in blocks, the
// last block overlapping the one before.
inline bool allPlain(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
#if defined(__GNUC__)
  using V16 = unsigned char __attribute__((vector_size(16)));
  using V8 = unsigned char __attribute__((vector_size(8)));
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16)
      if (!plainBlock<V16>(p + i)) return false;
    return plainBlock<V16>(p + n - 16);
  }
  if (n >= 8) return plainBlock<V8>(p) && plainBlock<V8>(p + n - 8);
#endif
  for (size_t i = 0; i < n; ++i)
    if (!plainByte(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// \u00XX for one byte.
void appendU00(std::string& out, unsigned char c);

// Appends s[i..] up to (not including) the byte that ends the run of bytes
// copied as they are; handles one non-plain character per call. Shared by
// appendString and the string copier of appendCompact. Returns the number of
// input bytes consumed. Bytes below 0x20, '"' and '\\' are the caller's.
size_t appendNonASCIIOrHTML(std::string& out, std::string_view s, size_t i);

}  // namespace orv::json::detail
