// GSM 7-bit default alphabet: the byte-to-septet conversion used when
// encoding and the septet-to-byte tables (default and Turkish) used when
// decoding. Decoded text is ISO-8859-9 (ISO-8859-1 for every character the
// default tables produce); codes without a single-byte form give 0.
#pragma once

#include <stdint.h>

namespace tsms {

constexpr uint8_t kEsc = 0x1B;
constexpr int32_t kMaxSeptets = 160;

// Converts NUL-terminated text to septets (ESC pairs count two) into out,
// which holds kMaxSeptets. Returns the count, or -1 when more than
// kMaxSeptets would be needed.
int32_t text_to_septets(const char *text, uint8_t *out);

struct gsm7_tables {
  const uint8_t *base;       // 128 entries
  const uint8_t *extension;  // 128 entries, for the septet after an escape
};

gsm7_tables default_tables();
const uint8_t *turkish_base();
const uint8_t *turkish_extension();

// Replaces count septets in place by their bytes: an escape and the septet
// after it become one byte of the extension table, an escape that is the last
// septet is dropped. Returns the new count.
int32_t septets_to_text(uint8_t *buf, int32_t count, gsm7_tables tables);

}  // namespace tsms
