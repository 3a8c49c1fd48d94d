// Strict UTF-8 to UTF-16 conversion for the UCS-2 encoder.
#pragma once

#include <stdint.h>

namespace tsms {

// Converts NUL-terminated UTF-8 to at most cap UTF-16 code units (code points
// above U+FFFF become surrogate pairs). Returns the unit count, or -1 for a
// continuation byte or 0xF8 to 0xFF in lead position, a missing or wrong
// continuation byte (a NUL inside a sequence included), an overlong form, an
// encoded surrogate, a value beyond U+10FFFF, or more than cap units.
int32_t utf8_to_utf16(const char *text, uint16_t *units, int32_t cap);

}  // namespace tsms
