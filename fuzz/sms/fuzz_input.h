// Splits a fuzzer input into the arguments of one call: leading bytes pick
// sizes, the rest is cut at NUL bytes into strings. Every buffer handed to
// the library is its own heap block of exactly the announced size, so any
// access outside it is caught by AddressSanitizer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct fuzz_input {
  const uint8_t *p;
  size_t n;
};

inline uint8_t take_byte(fuzz_input &in) {
  if (in.n == 0) return 0;
  --in.n;
  return *in.p++;
}

// The next NUL-terminated piece (or the rest), copied into an exact-size
// heap string; the caller frees it.
inline char *take_string(fuzz_input &in) {
  size_t len = 0;
  while (len < in.n && in.p[len] != 0) ++len;
  char *s = static_cast<char *>(malloc(len + 1));
  memcpy(s, in.p, len);
  s[len] = 0;
  size_t used = len < in.n ? len + 1 : len;
  in.p += used;
  in.n -= used;
  return s;
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) abort(); \
  } while (0)
