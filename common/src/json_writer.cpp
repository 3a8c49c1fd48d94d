// The JSON writer: string literals, numbers and the streaming Writer, by the
// output rules every document and reply of this system follows.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "json_escape.h"
#include "orv/json.h"
#include "orv/text.h"

namespace orv::json {

namespace detail {

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void appendU00(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

size_t appendNonASCIIOrHTML(std::string& out, std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '<' || c == '>' || c == '&') {
    appendU00(out, c);
    return 1;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return 1;
  }
  char32_t cp = 0;
  size_t n = orv::text::decodeUTF8(s, i, cp);
  if (n == 0) {
    // An invalid byte stands for U+FFFD, written as its escape.
    out += "\\ufffd";
    return 1;
  }
  if (cp == 0x2028) {
    out += "\\u2028";
  } else if (cp == 0x2029) {
    out += "\\u2029";
  } else {
    out.append(s.substr(i, n));
  }
  return n;
}

}  // namespace detail

using detail::appendNonASCIIOrHTML;
using detail::appendU00;
using detail::allPlain;
using detail::plainByte;

namespace {

// Appends '"' s '"'; s must be plain. One growth of `out`.
void appendQuoted(std::string& out, std::string_view s) {
  size_t at = out.size();
  size_t len = s.size() + 2;
  out.resize_and_overwrite(at + len, [&](char* p, size_t) {
    p += at;
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '"';
    return at + len;
  });
}

// "00" "01" ... "99": decimal digits two at a time.
constexpr struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Number of decimal digits of v.
unsigned decimalDigits(uint64_t v) {
  static constexpr uint64_t kPow10u[] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000,
                                         100000000000000000,
                                         1000000000000000000,
                                         10000000000000000000u};
  // log10(2) ~ 1233/4096: a guess from the bit length, one too small at most.
  // (v | 1 counts 0 as one digit and changes no other count: the powers
  // compared with are even.)
  uint64_t u = v | 1;
  unsigned n = (static_cast<unsigned>(std::bit_width(u)) * 1233) >> 12;
  return n + (u >= kPow10u[n]);
}

// Writes v in decimal at p (up to 20 bytes); returns the end. The digits
// are laid from the end, four at a time with one 64-bit division (std::
// to_chars counts the digits by repeated division first, which shows in
// documents of many numbers).
char* writeDecimal(char* p, uint64_t v) {
  char* end = p + decimalDigits(v);
  char* q = end;
  while (v >= 10000) {
    auto r = static_cast<uint32_t>(v % 10000);
    v /= 10000;
    q -= 4;
    std::memcpy(q, kDigitPairs.text + 2 * (r / 100), 2);
    std::memcpy(q + 2, kDigitPairs.text + 2 * (r % 100), 2);
  }
  auto w = static_cast<uint32_t>(v);  // below 10000
  if (w >= 100) {
    q -= 2;
    std::memcpy(q, kDigitPairs.text + 2 * (w % 100), 2);
    w /= 100;
  }
  if (w >= 10) {
    std::memcpy(q - 2, kDigitPairs.text + 2 * w, 2);
  } else {
    q[-1] = static_cast<char>('0' + w);
  }
  return end;
}

// std::memcpy for the short texts most strings of a document are, without
// the call: overlapping word copies.
void copyShort(char* d, const char* s, size_t n) {
  if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n != 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// Powers of ten that are exact doubles.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Room shortDecimal needs: sign, "0.", 21 zeros and 16 digits.
constexpr size_t kShortDecimalRoom = 48;

// The plain decimal text of v when it has at most 22 decimals and fewer than
// 2^50 units of its last one, which covers the usual readings (50, 12.5,
// 0.42, -11.5). At each count k of decimals the only text that can read back
// to v is the nearest integer to v*10^k (the product is exact to within 1/16
// below 2^50, and a text that reads back lies within 1/8 of it); the first
// k whose text reads back is the shortest, so this writes the digits the
// general path would. Returns the end of the text, or nullptr when v is out
// of that range (the general path's case).
char* shortDecimal(char* p, double v) {
  double a = std::fabs(v);
  if (!(a < 0x1p50)) return nullptr;  // NaN and infinities too
  for (size_t k = 0; k < std::size(kPow10); ++k) {
    double scaled = a * kPow10[k];
    if (scaled >= 0x1p50) return nullptr;
    double m = std::floor(scaled + 0.5);
    // Both are exact doubles, so the quotient is rounded as reading the
    // text m * 10^-k would round it.
    if (m / kPow10[k] != a) continue;
    if (std::signbit(v)) *p++ = '-';
    char digits[20];
    size_t n = static_cast<size_t>(writeDecimal(digits, static_cast<uint64_t>(m)) - digits);
    if (n <= k) {
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', k - n);
      p += k - n;
      std::memcpy(p, digits, n);
      return p + n;
    }
    std::memcpy(p, digits, n - k);
    p += n - k;
    if (k != 0) {
      *p++ = '.';
      std::memcpy(p, digits + n - k, k);
      p += k;
    }
    return p;
  }
  return nullptr;
}

// The general path of appendDouble: any finite v.
void appendDoubleSlow(std::string& out, double v) {
  // The shortest digits that read back to v, then laid out in plain decimal
  // (1e23 is "100000000000000000000000", not the exact binary value).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // The decimal point goes after `point` digits.
  long point = static_cast<long>(exp) + 1;
  long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  // Most texts (keys, names, addresses) are plain: one copy between quotes.
  if (allPlain(s)) {
    appendQuoted(out, s);
    return;
  }
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && plainByte(static_cast<unsigned char>(s[i]))) ++i;
    out.append(s.substr(start, i - start));
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          appendU00(out, c);
        } else {
          i += appendNonASCIIOrHTML(out, s, i);
          continue;
        }
    }
    ++i;
  }
  out += '"';
}

void appendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += '0';
    return;
  }
  char buf[kShortDecimalRoom];
  if (char* end = shortDecimal(buf, v)) {
    out.append(buf, end);
    return;
  }
  appendDoubleSlow(out, v);
}

void Writer::grow(size_t n) {
  // Doubling, so that a document written token by token costs a few
  // allocations.
  resizeRoom(std::max({len_ + n, out_.size() * 2, size_t{256}}));
}

void Writer::resizeRoom(size_t size) {
  // Only the output is carried over; the new room is left unset (each byte
  // of it is written before it counts as output).
  out_.resize(len_);
  out_.resize_and_overwrite(size, [](char*, size_t m) { return m; });
}

void Writer::writeString(std::string_view s) {
  size_t n = s.size();
  if (allPlain(s)) {
    char* p = room(n + 2);
    p[0] = '"';
    copyShort(p + 1, s.data(), n);
    p[n + 1] = '"';
    len_ += n + 2;
  } else {
    appendString(flat(), s);
    len_ = out_.size();
  }
}

Writer& Writer::key(std::string_view k) {
  separate();
  writeString(k);
  put(':');
  afterKey_ = true;
  return *this;
}

Writer& Writer::value(bool b) {
  separate();
  // Both copied as 5 bytes ("true" with the NUL), 4 or 5 kept.
  std::memcpy(room(5), b ? "true" : "false", 5);
  len_ += b ? 4 : 5;
  return *this;
}

Writer& Writer::valueInt(int64_t v) {
  separate();
  char* p = room(20);  // "-9223372036854775808"
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    u = ~u + 1;  // the magnitude, INT64_MIN included
  }
  len_ = static_cast<size_t>(writeDecimal(p, u) - out_.data());
  return *this;
}

Writer& Writer::valueUint(uint64_t v) {
  separate();
  len_ = static_cast<size_t>(writeDecimal(room(20), v) - out_.data());
  return *this;
}

Writer& Writer::value(double v) {
  separate();
  if (!std::isfinite(v)) {
    appendDouble(flat(), v);
  } else if (char* end = shortDecimal(room(kShortDecimalRoom), v)) {
    len_ = static_cast<size_t>(end - out_.data());
    return *this;
  } else {
    appendDoubleSlow(flat(), v);  // the short path already said no
  }
  len_ = out_.size();
  return *this;
}

Writer& Writer::null() {
  separate();
  std::memcpy(room(4), "null", 4);
  len_ += 4;
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  separate();
  if (!appendCompact(flat(), json)) {
    out_ += "null";
    ok_ = false;
  }
  len_ = out_.size();
  return *this;
}

Writer& Writer::value(const std::vector<std::string>& list) {
  beginArray();
  for (const auto& s : list) value(std::string_view(s));
  return endArray();
}

}  // namespace orv::json
