/*
 * Bounded copying and formatting into caller-owned buffers, with in-place trimming, ASCII
 * lower-casing and integer parsing for C strings.
 */
#include "text.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void copy_trunc_n(char* dst, size_t cap, const char* src, size_t n) {
  if (cap == 0) return;
  // A null src counts as empty, and strnlen looks at no more than n bytes, so src needs no
  // terminator within them.
  size_t len = src ? strnlen(src, n) : 0;
  if (len > cap - 1) len = cap - 1;
  if (len) memcpy(dst, src, len);
  dst[len] = '\0';
}

void copy_trunc(char* dst, size_t cap, const char* src) {
  copy_trunc_n(dst, cap, src, (size_t)-1);
}

void format_trunc(char* dst, size_t cap, const char* fmt, ...) {
  if (cap == 0) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(dst, cap, fmt, ap);
  va_end(ap);
  // On an encoding error the buffer's contents can't be relied on, so the result becomes an empty
  // string.
  if (n < 0) dst[0] = '\0';
}

bool is_trim_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

void trim_in_place(char* s) {
  size_t len = strlen(s);
  while (len > 0 && is_trim_space(s[len - 1])) s[--len] = '\0';
  size_t start = 0;
  while (start < len && is_trim_space(s[start])) start++;
  // The extra 1 moves the terminator too: "  ab" has len 4 and start 2, so 3 bytes move.
  if (start) memmove(s, s + start, len - start + 1);
}

int parse_leading_int(const char* s) {
  if (!s) return 0;
  char* end = nullptr;
  long long v = strtoll(s, &end, 10);
  if (end == s) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

bool starts_with(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

void lower_ascii(char* s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s = (char)(*s - 'A' + 'a');
}
