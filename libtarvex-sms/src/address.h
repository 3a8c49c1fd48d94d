// Phone numbers in semi-octets: characters taken in pairs, the first in the
// low nibble; an odd count leaves 0xF in the last high nibble. Each character
// contributes the low four bits of its code (digits give their value).
#pragma once

#include <stdint.h>

#include "bytes.h"

namespace tsms {

// Longest destination whose character count still fits its one-octet length
// field, and longest service centre whose octet count (plus the type octet)
// still fits its length octet.
constexpr int32_t kMaxNumberChars = 255;
constexpr int32_t kMaxCentreChars = 508;

// Length of a NUL-terminated number, stopping early once it is longer than
// max (returns max + 1 then).
int32_t number_length(const char *number, int32_t max);

// Octets taken by a number of n characters.
inline int32_t semi_octet_count(int32_t n) { return (n + 1) / 2; }

// Type of address of a destination: national for short numbers, else
// international.
inline uint8_t destination_type(int32_t n) { return n < 6 ? 0x81 : 0x91; }

void put_semi_octets(writer &w, const char *number, int32_t n);

// Writes the c semi-octets of digits as characters ('0' plus the nibble) and
// a NUL into out, which holds at least c + 1 bytes.
void semi_octets_to_text(reader digits, int32_t c, char *out);

}  // namespace tsms
