// The JSON writer: string literals, numbers and the streaming Writer, by the
// output rules every document and reply of this system follows.
#include <charconv>
#include <cmath>
#include <cstring>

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
using detail::plainByte;

namespace {

// Length of the leading run of plain bytes.
size_t plainPrefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && plainByte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Appends '"' s '"' then suffix; s must be plain. One growth of `out`.
void appendQuoted(std::string& out, std::string_view s, std::string_view suffix) {
  size_t at = out.size();
  size_t len = s.size() + 2 + suffix.size();
  out.resize_and_overwrite(at + len, [&](char* p, size_t) {
    p += at;
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    if (!suffix.empty()) std::memcpy(p, suffix.data(), suffix.size());
    return at + len;
  });
}

template <typename Int>
void appendInt(std::string& out, Int v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  // Most texts (keys, names, addresses) are plain: one copy between quotes.
  size_t i = plainPrefix(s);
  if (i == s.size()) {
    appendQuoted(out, s, "");
    return;
  }
  out += '"';
  out.append(s.substr(0, i));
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

Writer& Writer::beginObject() {
  separate();
  out_ += '{';
  stack_.push_back(0);
  return *this;
}

Writer& Writer::endObject() {
  out_ += '}';
  if (!stack_.empty()) stack_.pop_back();
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_ += '[';
  stack_.push_back(0);
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  if (!stack_.empty()) stack_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  separate();
  if (plainPrefix(k) == k.size()) {
    appendQuoted(out_, k, ":");
  } else {
    appendString(out_, k);
    out_ += ':';
  }
  afterKey_ = true;
  return *this;
}

Writer& Writer::value(std::string_view s) {
  separate();
  appendString(out_, s);
  return *this;
}

Writer& Writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::valueInt(int64_t v) {
  separate();
  appendInt(out_, v);
  return *this;
}

Writer& Writer::valueUint(uint64_t v) {
  separate();
  appendInt(out_, v);
  return *this;
}

Writer& Writer::value(double v) {
  separate();
  appendDouble(out_, v);
  return *this;
}

Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  separate();
  if (!appendCompact(out_, json)) {
    out_ += "null";
    ok_ = false;
  }
  return *this;
}

Writer& Writer::value(const std::vector<std::string>& list) {
  beginArray();
  for (const auto& s : list) value(std::string_view(s));
  return endArray();
}

}  // namespace orv::json
