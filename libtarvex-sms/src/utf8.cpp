#include "utf8.h"

#include "tarvex-sms.h"

namespace tsms {
namespace {

struct lead_info {
  int32_t tail;     // continuation bytes that follow
  uint32_t bits;    // value bits of the lead byte
  uint32_t lowest;  // smallest value this length may encode
};

bool classify(uint8_t b, lead_info *info) {
  if (b < 0x80) *info = {0, b, 0};
  else if (b >= 0xC0 && b <= 0xDF) *info = {1, b & 0x1Fu, 0x80};
  else if (b >= 0xE0 && b <= 0xEF) *info = {2, b & 0x0Fu, 0x800};
  else if (b >= 0xF0 && b <= 0xF7) *info = {3, b & 0x07u, 0x10000};
  else return false;  // continuation byte or 0xF8 to 0xFF
  return true;
}

}  // namespace

int32_t utf8_to_utf16(const char *text, uint16_t *units, int32_t cap) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  int32_t n = 0;
  while (*s != 0) {
    lead_info info;
    if (!classify(*s++, &info)) return -1;
    uint32_t v = info.bits;
    for (int32_t k = 0; k < info.tail; ++k) {
      // A NUL is not a continuation byte, so the scan never passes the end.
      if ((*s & 0xC0) != 0x80) return -1;
      v = v << 6 | (*s++ & 0x3Fu);
    }
    if (v < info.lowest || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return -1;
    if (v >= 0x10000) {
      if (n + 2 > cap) return -1;
      v -= 0x10000;
      units[n++] = static_cast<uint16_t>(0xD800 + (v >> 10));
      units[n++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
    } else {
      if (n + 1 > cap) return -1;
      units[n++] = static_cast<uint16_t>(v);
    }
  }
  return n;
}

}  // namespace tsms

extern "C" int32_t ucs2_to_utf8(int32_t codepoint, char *out) {
  if (out == nullptr) return -1;
  uint32_t cp = static_cast<uint32_t>(codepoint);
  if (codepoint <= 0x7F) {  // negative values included: their low 8 bits
    out[0] = static_cast<char>(cp & 0xFF);
    out[1] = 0;
    return 1;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return -2;
  if (cp == 0xFFFF || cp >= 0x10FFFF) return -1;
  int32_t n;
  if (cp <= 0x7FF) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    n = 1;
  } else if (cp <= 0xFFFF) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    n = 2;
  } else {
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    n = 3;
  }
  out[n] = static_cast<char>(0x80 | (cp & 0x3F));
  out[n + 1] = 0;
  return n + 1;
}
