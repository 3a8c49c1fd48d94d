// Small text helpers shared by the programs.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::text {

// Decodes one UTF-8 sequence at s[i]: returns its length and stores the code
// point, or returns 0 when the byte at s[i] does not start a complete, valid
// sequence (overlong forms, surrogates, values above U+10FFFF, truncation).
size_t decodeUTF8(std::string_view s, size_t i, char32_t& cp);

// `s` when it has at most `limit` bytes; otherwise its first bytes, cut back
// to the start of the character the cut would split (three bytes at the most:
// beyond that the text is no UTF-8 and the cut stays at `limit`), followed
// by `mark`. The one way a reply or detail shortens a text.
std::string cut(std::string_view s, size_t limit, std::string_view mark = "\u2026");

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trimASCII(std::string_view s);

// Removes leading and trailing Unicode white space (the ASCII set plus U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000),
// decoding UTF-8; invalid bytes are not white space.
std::string_view trimSpace(std::string_view s);

// Trims (trimSpace) and removes one pair of matching surrounding single or
// double quotes when at least two characters remain.
std::string unquote(std::string_view value);

// The text as a double-quoted literal: \" \\ and
// the C escapes (\a \b \f \n \r \t \v), other control bytes and bytes that
// are not UTF-8 as \xHH, C1 controls as \u00HH, everything else as is.
// Used where a message quotes a value it received.
std::string quote(std::string_view s);

// unquote of the value of the first line "key=value" (after trimSpace) of
// `text`, as in os-release style files; "" when there is none.
std::string findKV(std::string_view text, std::string_view key);

// ASCII lower case: A-Z become a-z, every other byte stays (MAC addresses,
// vendor names, units; never locale-dependent).
inline char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowerASCII(std::string_view s);

// Splits at every `sep`; an empty input gives one empty field.
std::vector<std::string_view> split(std::string_view s, char sep);

// Decimal integer with optional sign; the whole text must be the number and
// fit in 64 bits.
std::optional<int64_t> parseInt(std::string_view s);

// std::from_chars for a double (formats general and fixed), for C++ libraries
// that lack the floating-point overloads (libc++ before 20, which the musl
// toolchain brings): the same grammar (no leading '+' or white space), the
// same results and error codes, *v untouched on failure.
std::from_chars_result fromChars(const char* first, const char* last, double& v,
                                 std::chars_format fmt = std::chars_format::general);

// strerror(err) worded alike on every C library (orv/errno_text.h).
std::string errnoText(int err);

// One line of a `uci show` listing, split the way every reader here needs:
// key and value at the first '=', the key split at every '.', the value with
// one pair of matching surrounding quotes removed (unquote).
struct UciLine {
  std::string key;                 // "orvane-daemon.main.port"
  std::vector<std::string> parts;  // {"orvane-daemon", "main", "port"}
  std::string value;               // "8899"
  std::string rawValue;            // the text after '=' as printed, trimmed
};

// Reads every line that has a '=' and a non-empty key (each line trimmed
// first); other lines are skipped.
std::vector<UciLine> parseUciShow(std::string_view text);

// Splits a raw `uci show` list value ('a' 'b c' 'it'\''s') into its items.
// A value that is not a list gives one item, unquoted.
std::vector<std::string> uciListItems(std::string_view rawValue);

}  // namespace orv::text
