// Bounds-checked access to caller buffers. Every octet the library reads from
// a PDU or writes into an output goes through one of these two records, so a
// length or offset taken from untrusted input can never reach outside the
// buffer the caller passed.
#pragma once

#include <stdint.h>

namespace tsms {

// Read-only view of len octets.
struct reader {
  const uint8_t *p;
  int32_t len;
};

// True and *v set when index lies inside the view.
inline bool byte_at(const reader &r, int32_t index, uint8_t *v) {
  if (index < 0 || index >= r.len) return false;
  *v = r.p[index];
  return true;
}

// The view of count octets from index, or an empty view when they are not all
// inside.
inline reader sub(const reader &r, int32_t index, int32_t count) {
  if (index < 0 || count < 0 || index > r.len || count > r.len - index) return reader{r.p, 0};
  return reader{r.p + index, count};
}

// Sequential writer into cap octets; once a write does not fit, ok stays
// false and nothing more is written.
struct writer {
  uint8_t *p;
  int32_t cap;
  int32_t pos;
  bool ok;
};

inline writer make_writer(uint8_t *p, int32_t cap) {
  return writer{p, cap < 0 ? 0 : cap, 0, p != nullptr};
}

inline bool room(const writer &w, int32_t count) {
  return w.ok && count >= 0 && count <= w.cap - w.pos;
}

inline void put(writer &w, uint8_t v) {
  if (!room(w, 1)) {
    w.ok = false;
    return;
  }
  w.p[w.pos++] = v;
}

}  // namespace tsms
