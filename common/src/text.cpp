// Small text helpers: trimming, quoting, splitting, `uci show` lines.
#include "orv/text.h"

#include "orv/errno_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>


namespace orv::text {
namespace {

// The set is fixed here, so unlike isspace the answer does not change with the locale.
bool asciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool unicodeSpace(char32_t r) {
  switch (r) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (r >= 0x2000 && r <= 0x200A) || (r < 0x80 && asciiSpace(static_cast<unsigned char>(r)));
  }
}

// Length of the white-space character starting at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
  char32_t r = 0;
  size_t n = decodeUTF8(s, i, r);
  // A malformed or cut-off sequence decodes to length 0 and so never counts as white space.
  return n != 0 && unicodeSpace(r) ? n : 0;
}

// Length of the white-space character ending just before s[end], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  // Three tries suffice because the highest code point unicodeSpace accepts, 0x3000, takes three
  // bytes (E3 80 80). The decoded length must equal n, otherwise the character would not end
  // exactly at `end`.
  for (size_t n = 1; n <= 3 && n <= end; ++n) {
    size_t start = end - n;
    if (spaceAt(s, start) == n) return n;
  }
  return 0;
}

const char kHex[] = "0123456789abcdef";

void hexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

// Returns the length of the character at s[i], 1 to 4, or 0 when the bytes are malformed or cut
// short; cp is then left as it was. The first byte is read unchecked, so i must be below s.size().
size_t decodeUTF8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t left = s.size() - i;
  // The test against `left` comes before the read, so a sequence cut off by the end of the view
  // fails instead of reading past it.
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && b(k) >= lo && b(k) <= hi;
  };
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 could only spell values below 0x80 in overlong form, so they fall through to 0, as
  // does a stray continuation byte. Example: C2 A0 gives (2 << 6) | 0x20 = 0xA0.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 a second byte below A0 would be overlong (under 0x800); after ED one above 9F would
    // give a surrogate, D800 to DFFF.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return 0;
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // The same narrowing for four bytes: F0 needs at least 90 to reach 0x10000, and F4 at most 8F
    // to stay within 0x10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
         (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

// The limit counts bytes of s only; the mark is added on top, so a shortened result can exceed it.
std::string cut(std::string_view s, size_t limit, std::string_view mark) {
  if (s.size() <= limit) return std::string(s);
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  size_t end = limit;
  // A character has at most three continuation bytes, so backing up further is pointless. With
  // limit 2, the bytes 61 C3 A9 are cut at 1, before C3, rather than in the middle of the
  // character.
  const size_t floor = limit >= 3 ? limit - 3 : 0;
  while (end > floor && continuation(end)) end--;
  // Still on a continuation byte: this is not valid UTF-8, so no boundary is worth keeping and the
  // plain limit applies.
  if (continuation(end)) end = limit;
  std::string out(s.substr(0, end));
  out += mark;
  return out;
}

std::string_view trimASCII(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && asciiSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && asciiSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t n = spaceBefore(s, e);
    // spaceBefore sees the whole view and knows nothing of b; this check keeps e from dropping
    // below b, where e - b would wrap.
    if (n == 0 || e - n < b) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

std::string unquote(std::string_view value) {
  std::string_view t = trimSpace(value);
  // The size check leaves a lone quote character alone. Only one outer pair goes; blanks and
  // escapes inside it stay.
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
    t = t.substr(1, t.size() - 2);
  return std::string(t);
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

// The result has at least one piece: "" gives one empty piece, and "a,,b" split at ',' gives "a",
// "", "b". The pieces are views into s and must not outlive its storage.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::optional<int64_t> parseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Division truncates toward zero, which makes this the exact bound. With v =
    // -922337203685477580, a digit 8 passes and lands on INT64_MIN, while 9 makes the bound ...579
    // and is refused.
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused though the same
    // digits after '-' are accepted.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::vector<UciLine> parseUciShow(std::string_view text) {
  std::vector<UciLine> out;
  for (std::string_view line : split(text, '\n')) {
    line = trimSpace(line);
    // The first '=' separates key and value, so a value may itself contain '='.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    UciLine l;
    l.key = std::string(line.substr(0, eq));
    for (std::string_view p : split(line.substr(0, eq), '.')) l.parts.emplace_back(p);
    std::string_view raw = trimSpace(line.substr(eq + 1));
    // The raw form keeps its quotes because uciListItems needs them to tell items apart; unquote
    // turns 'a' 'b' into a' 'b.
    l.rawValue = std::string(raw);
    l.value = unquote(raw);
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<std::string> uciListItems(std::string_view rawValue) {
  std::string_view s = trimSpace(rawValue);
  // uci prints every item in single quotes, an embedded quote as '\''.
  std::vector<std::string> items;
  size_t i = 0;
  bool ok = !s.empty() && s[0] == '\'';
  while (ok && i < s.size()) {
    std::string item;
    // One word: quoted runs and \' escapes until a blank or the end.
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
      // Adjacent runs join into one item: 'it'\''s' is read as it, then an escaped quote, then s,
      // giving it's.
      if (s[i] == '\'') {
        size_t close = s.find('\'', i + 1);
        if (close == std::string_view::npos) {
          ok = false;
          break;
        }
        item.append(s.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\'') {
        item += '\'';
        i += 2;
      } else {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    items.push_back(std::move(item));
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  // Items gathered before the failure are dropped and the whole value becomes a single item. An
  // empty value takes this path too and yields one empty string.
  if (!ok) return {unquote(s)};
  return items;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp = 0;
    size_t n = decodeUTF8(s, i, cp);
    if (n == 0) {
      hexByte(out, c);
      // Skip just the bad byte, so that a valid character right after it is still decoded.
      i++;
      continue;
    }
    if (n == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) hexByte(out, c);
          else out += static_cast<char>(c);
      }
    } else if (cp >= 0x80 && cp <= 0x9F) {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 15];
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

// The first matching line wins. Blanks before '=' count as part of the key, so "a = 1" is not
// found under "a". A missing key and an empty value both return "".
std::string findKV(std::string_view text, std::string_view key) {
  for (std::string_view raw : split(text, '\n')) {
    std::string_view line = trimSpace(raw);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && line.substr(0, eq) == key) return unquote(line.substr(eq + 1));
  }
  return "";
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#define ORV_STD_FLOAT_FROM_CHARS 1
#else
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the case-insensitive `word` at the start of [p, last), or 0.
size_t prefixFold(const char* p, const char* last, const char* word) {
  size_t n = std::strlen(word);
  if (static_cast<size_t>(last - p) < n) return 0;
  for (size_t i = 0; i < n; ++i)
    if ((p[i] | 0x20) != word[i]) return 0;
  return n;
}

}  // namespace
#endif

std::from_chars_result fromChars(const char* first, const char* last, double& v,
                                 std::chars_format fmt) {
#ifdef ORV_STD_FLOAT_FROM_CHARS
  return std::from_chars(first, last, v, fmt);
#else
  // The longest prefix that is a number by from_chars' grammar, then strtod
  // on a terminated copy of it (musl's strtod rounds correctly and its
  // decimal point is always '.').
  const char* p = first;
  // Only '-' is taken: a leading '+' or blank, which strtod would accept, ends in invalid_argument
  // as from_chars demands.
  if (p != last && *p == '-') ++p;
  const char* body = p;
  if (size_t n = prefixFold(p, last, "inf")) {
    p += n;
    if (size_t m = prefixFold(p, last, "inity")) p += m;
  } else if (size_t k = prefixFold(p, last, "nan")) {
    p += k;
    if (p != last && *p == '(') {
      const char* q = p + 1;
      while (q != last && (isDigit(*q) || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') || *q == '_')) ++q;
      if (q != last && *q == ')') p = q + 1;
    }
  } else {
    size_t digits = 0;
    while (p != last && isDigit(*p)) ++p, ++digits;
    if (p != last && *p == '.') {
      ++p;
      while (p != last && isDigit(*p)) ++p, ++digits;
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." does not.
    if (digits == 0) return {first, std::errc::invalid_argument};
    if (fmt != std::chars_format::fixed && p != last && (*p | 0x20) == 'e') {
      const char* q = p + 1;
      if (q != last && (*q == '+' || *q == '-')) ++q;
      // The exponent counts only if a digit follows; "1e+" parses as 1 and the returned pointer
      // stays at the 'e'.
      if (q != last && isDigit(*q)) {
        while (q != last && isDigit(*q)) ++q;
        p = q;
      }
    }
  }
  if (p == body) return {first, std::errc::invalid_argument};
  std::string copy(first, p);
  // strtod sets errno only on failure, so an ERANGE left from earlier would otherwise be taken for
  // its own.
  errno = 0;
  double d = std::strtod(copy.c_str(), nullptr);
  // strtod reports ERANGE for subnormal results too; from_chars only for
  // what overflows or underflows to zero.
  if (errno == ERANGE && (d == 0 || std::isinf(d))) return {p, std::errc::result_out_of_range};
  v = d;
  return {p, std::errc()};
#endif
}

std::string errnoText(int err) { return errnoWords(err); }

}  // namespace orv::text
