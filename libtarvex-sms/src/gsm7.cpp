#include "gsm7.h"

namespace tsms {
namespace {

constexpr uint8_t kUnknown = 0x3F;  // '?'

// Septet-to-byte table of the default alphabet, in ISO-8859-1. The Greek
// capitals (0x10, 0x12 to 0x1A) have no single-byte form and give 0; the
// escape at 0x1B never reaches this table.
constexpr uint8_t kDefaultBase[128] = {
    0x40, 0xA3, 0x24, 0xA5, 0xE8, 0xE9, 0xF9, 0xEC,  // @ £ $ ¥ è é ù ì
    0xF2, 0xC7, 0x0A, 0xD8, 0xF8, 0x0D, 0xC5, 0xE5,  // ò Ç LF Ø ø CR Å å
    0x00, 0x5F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Δ _ Φ Γ Λ Ω Π Ψ
    0x00, 0x00, 0x00, 0x00, 0xC6, 0xE6, 0xDF, 0xC9,  // Σ Θ Ξ ESC Æ æ ß É
    0x20, 0x21, 0x22, 0x23, 0xA4, 0x25, 0x26, 0x27,  //   ! " # ¤ % & '
    0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,  // ( ) * + , - . /
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,  // 0 - 7
    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  // 8 9 : ; < = > ?
    0xA1, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,  // ¡ A - G
    0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  // H - O
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,  // P - W
    0x58, 0x59, 0x5A, 0xC4, 0xD6, 0xD1, 0xDC, 0xA7,  // X Y Z Ä Ö Ñ Ü §
    0xBF, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67,  // ¿ a - g
    0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  // h - o
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77,  // p - w
    0x78, 0x79, 0x7A, 0xE4, 0xF6, 0xF1, 0xFC, 0xE0,  // x y z ä ö ñ ü à
};

struct table_pair {
  uint8_t code;
  uint8_t byte;
};

// Extension table (septet after an escape); every code not listed gives 0,
// the euro sign 0x65 included.
constexpr table_pair kDefaultExtension[] = {
    {0x0A, 0x0C}, {0x14, '^'}, {0x28, '{'}, {0x29, '}'}, {0x2F, '\\'},
    {0x3C, '['},  {0x3D, '~'}, {0x3E, ']'}, {0x40, '|'},
};

// Turkish single shift: the default extensions plus Ç Ğ İ Ş ç ğ ı ş.
constexpr table_pair kTurkishExtensionExtra[] = {
    {0x43, 0xC7}, {0x47, 0xD0}, {0x49, 0xDD}, {0x53, 0xDE},
    {0x63, 0xE7}, {0x67, 0xF0}, {0x69, 0xFD}, {0x73, 0xFE},
};

// Turkish locking shift: the default alphabet with ı Ğ ğ Ş ş İ ç in place.
constexpr table_pair kTurkishBaseChanges[] = {
    {0x07, 0xFD}, {0x0B, 0xD0}, {0x0C, 0xF0}, {0x1C, 0xDE},
    {0x1D, 0xFE}, {0x40, 0xDD}, {0x60, 0xE7},
};

struct table128 {
  uint8_t v[128];
};

template <unsigned N>
constexpr void apply(table128 &t, const table_pair (&pairs)[N]) {
  for (unsigned i = 0; i < N; ++i) t.v[pairs[i].code] = pairs[i].byte;
}

constexpr table128 make_default_extension() {
  table128 t{};
  apply(t, kDefaultExtension);
  return t;
}

constexpr table128 make_turkish_extension() {
  table128 t = make_default_extension();
  apply(t, kTurkishExtensionExtra);
  return t;
}

constexpr table128 make_turkish_base() {
  table128 t{};
  for (unsigned i = 0; i < 128; ++i) t.v[i] = kDefaultBase[i];
  apply(t, kTurkishBaseChanges);
  return t;
}

constexpr table128 kDefaultExtensionTable = make_default_extension();
constexpr table128 kTurkishExtensionTable = make_turkish_extension();
constexpr table128 kTurkishBaseTable = make_turkish_base();

// Septets of one input byte when encoding: single (0 to 0x7F), or an
// escape pair when esc is set. skip: how many following input bytes the byte
// swallows (the tail of a two- or three-byte UTF-8 sequence).
struct septet_code {
  uint8_t septet;
  bool esc;
  uint8_t skip;
};

septet_code encode_byte(uint8_t b) {
  switch (b) {
    case '\n': case '\r': return {b, false, 0};
    case '$': return {0x02, false, 0};
    case '@': return {0x00, false, 0};
    case '_': return {0x11, false, 0};
    case 0x0C: return {0x0A, true, 0};
    case '[': return {0x3C, true, 0};
    case '\\': return {0x2F, true, 0};
    case ']': return {0x3E, true, 0};
    case '^': return {0x14, true, 0};
    case '{': return {0x28, true, 0};
    case '|': return {0x40, true, 0};
    case '}': return {0x29, true, 0};
    case '~': return {0x3D, true, 0};
    case '`': return {kUnknown, false, 0};
    // ISO-8859-1 characters that the default alphabet has.
    case 0xA1: return {0x40, false, 0};
    case 0xA3: return {0x01, false, 0};
    case 0xA4: return {0x24, false, 0};
    case 0xA5: return {0x03, false, 0};
    case 0xA7: return {0x5F, false, 0};
    case 0xBF: return {0x60, false, 0};
    case 0xF1: return {0x7D, false, 0};
    case 0xF2: return {0x08, false, 0};
    case 0xF6: return {0x7C, false, 0};
    case 0xF8: return {0x0C, false, 0};
    case 0xF9: return {0x06, false, 0};
    case 0xFC: return {0x7E, false, 0};
    default: break;
  }
  if (b >= 0x20 && b <= 0x7E) return {b, false, 0};
  if (b >= 0xC0 && b <= 0xDF) return {kUnknown, false, 1};
  if (b >= 0xE0 && b <= 0xEF) return {kUnknown, false, 2};
  return {kUnknown, false, 0};  // other controls, 0x7F, other high bytes
}

}  // namespace

int32_t text_to_septets(const char *text, uint8_t *out) {
  int32_t n = 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  while (*s != 0) {
    septet_code c = encode_byte(*s++);
    // A sequence cut short by the end of the text swallows nothing past it.
    for (uint8_t k = 0; k < c.skip && *s != 0; ++k) ++s;
    int32_t need = c.esc ? 2 : 1;
    if (n + need > kMaxSeptets) return -1;
    if (c.esc) out[n++] = kEsc;
    out[n++] = c.septet;
  }
  return n;
}

gsm7_tables default_tables() { return {kDefaultBase, kDefaultExtensionTable.v}; }
const uint8_t *turkish_base() { return kTurkishBaseTable.v; }
const uint8_t *turkish_extension() { return kTurkishExtensionTable.v; }

int32_t septets_to_text(uint8_t *buf, int32_t count, gsm7_tables tables) {
  int32_t out = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t s = buf[i] & 0x7F;
    if (s == kEsc) {
      if (i + 1 >= count) break;  // a trailing escape is dropped
      buf[out++] = tables.extension[buf[++i] & 0x7F];
    } else {
      buf[out++] = tables.base[s];
    }
  }
  return out;
}

}  // namespace tsms
