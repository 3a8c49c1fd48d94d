// Small text helpers over fixed-capacity buffers (no allocation).
#pragma once
#include <stddef.h>

// Copies src into dst of capacity cap (cap >= 1), cut at cap - 1 bytes.
void copy_trunc(char* dst, size_t cap, const char* src);
// Same, but takes at most n bytes of src.
void copy_trunc_n(char* dst, size_t cap, const char* src, size_t n);
// Formats into dst, cut at cap - 1 bytes; always NUL-terminated.
void format_trunc(char* dst, size_t cap, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// White space for trimming: ' ' and the characters 9 to 13.
bool is_trim_space(char c);
// Trims leading and trailing white space in place.
void trim_in_place(char* s);
// The leading decimal integer of s (optional sign, leading white space
// skipped); text without a leading number reads as 0. Saturates at the int
// range.
int parse_leading_int(const char* s);
bool starts_with(const char* s, const char* prefix);
// ASCII lower-casing in place.
void lower_ascii(char* s);
