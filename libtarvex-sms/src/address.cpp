/*
 * Converts phone numbers between text and nibble-swapped octets; encoders bound the length with
 * number_length before passing it to put_semi_octets.
 */
#include "address.h"

namespace tsms {

int32_t number_length(const char *number, int32_t max) {
  int32_t n = 0;
  while (number[n] != 0 && n <= max) ++n;
  return n;
}

void put_semi_octets(writer &w, const char *number, int32_t n) {
  for (int32_t i = 0; i < n; i += 2) {
    uint8_t lo = static_cast<uint8_t>(number[i] & 0x0F);
    // "123" becomes 0x21 0xF3, the filler standing in for the missing fourth digit.
    uint8_t hi = i + 1 < n ? static_cast<uint8_t>(number[i + 1] & 0x0F) : 0x0F;
    put(w, static_cast<uint8_t>(hi << 4 | lo));
  }
}

void semi_octets_to_text(reader digits, int32_t c, char *out) {
  for (int32_t k = 0; k < c; ++k) {
    uint8_t octet = 0;
    byte_at(digits, k / 2, &octet);  // a missing octet reads as 0
    uint8_t nibble = (k % 2 == 0) ? (octet & 0x0F) : (octet >> 4);
    // Nibbles 10 to 15 come out as ':' to '?'.
    out[k] = static_cast<char>(0x30 + nibble);
  }
  out[c] = 0;
}

}  // namespace tsms
