/*
 * Reads the JSON arguments of a call and converts single members to the types callers want.
 * readArgs collects the bytes and hands them to parseArgs, which always yields an object, so the
 * accessors need no error path. They look members up through member and fall back to a default
 * when the key is absent or its type does not suit. numberOf and leadingInt do the integer
 * conversions behind them.
 */
#include "args.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <orv/json.h>

#include "paths.h"

namespace orvapi {

namespace {

// The pointer refers into args and is valid only while that object lives unchanged. A member
// holding JSON null is found, unlike a missing one.
const Value* member(const Args& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Casting a double outside the int64_t range is undefined, so such values are clamped first and
// NaN or infinity becomes 0. The upper literal rounds to 2^63 as a double, hence the >=.
int64_t truncToInt(double d) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int64_t numberOf(const Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Unsigned values above 2^63 - 1 are clamped rather than wrapping to negative numbers.
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  return truncToInt(v.get<double>());
}

}  // namespace

Args parseArgs(std::string_view text) {
  auto v = orv::json::parse(text);
  if (!v || !v->is_object()) return Value::object();
  return std::move(*v);
}

Args readArgs(int fd) {
  // Grown as needed: most calls carry a few hundred bytes.
  std::string buf;
  char chunk[16384];
  while (buf.size() < paths::kMaxArgsBytes) {
    // Limiting each read to the space left keeps buf from exceeding kMaxArgsBytes; an object
    // longer than that is cut off and no longer parses.
    size_t want = std::min(sizeof chunk, paths::kMaxArgsBytes - buf.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    // A read error discards what was already collected, while a signal merely repeats the read.
    if (n < 0) return Value::object();
    if (n == 0) break;
    buf.append(chunk, static_cast<size_t>(n));
  }
  return parseArgs(buf);
}

// Trailing text is ignored: " -42abc" gives -42 and "12.9" gives 12, while "abc" or a lone "-"
// gives 0.
int64_t leadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\v' || s[i] == '\f'))
    i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
  uint64_t v = 0;
  // The negative range reaches one further, to a magnitude of 2^63.
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // For 9223372036854775808 the last digit is 8 and v is 922337203685477580. The positive bound
    // is 922337203685477579, so the result is 0; with a minus sign the bound is one higher and the
    // value fits.
    if (v > (limit - d) / 10) return 0;  // checked before it could wrap
    v = v * 10 + d;
  }
  // Negating while still unsigned lets 2^63 become the smallest int64_t without signed overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

int64_t intOf(const Args& args, const std::string& key) {
  const Value* v = member(args, key);
  if (!v) return 0;
  if (v->is_number()) return numberOf(*v);
  if (v->is_string()) return leadingInt(v->get_ref<const std::string&>());
  return 0;
}

std::string textArg(const Args& args, const std::string& key) {
  const Value* v = member(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Unlike intOf, this does not read strings: "7" gives 0 here and 7 there.
int64_t wholeArg(const Args& args, const std::string& key) {
  const Value* v = member(args, key);
  return v && v->is_number() ? numberOf(*v) : 0;
}

// A number or string such as 1 or "true" also yields def, since only a JSON boolean is accepted.
bool flagArg(const Args& args, const std::string& key, bool def) {
  const Value* v = member(args, key);
  return v && v->is_boolean() ? v->get<bool>() : def;
}

const Value* objectArg(const Args& args, const std::string& key) {
  const Value* v = member(args, key);
  return v && v->is_object() ? v : nullptr;
}

const Value* valueArg(const Args& args, const std::string& key) { return member(args, key); }

// Booleans become "1" or "0". Nulls, arrays, objects and fractional numbers are left out of the
// map rather than stored as empty text.
std::map<std::string, std::string> textMapArg(const Args& args, const std::string& key) {
  std::map<std::string, std::string> out;
  const Value* obj = objectArg(args, key);
  if (!obj) return out;
  for (auto it = obj->begin(); it != obj->end(); ++it) {
    const Value& v = it.value();
    if (v.is_string()) {
      out[it.key()] = v.get<std::string>();
    } else if (v.is_boolean()) {
      // The unsigned test comes before the signed one so that values above 2^63 - 1 keep their
      // digits.
      out[it.key()] = std::string(1, v.get<bool>() ? '1' : '0');
    } else if (v.is_number_unsigned()) {
      out[it.key()] = std::to_string(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
      out[it.key()] = std::to_string(v.get<int64_t>());
    } else if (v.is_number_float()) {
      double d = v.get<double>();
      // Infinity equals its own truncation, so it needs the separate finite test; 2.0 passes and
      // 2.5 is dropped.
      if (std::isfinite(d) && d == std::trunc(d)) {
        // Shortest digits, so 1e23 stays 1 and 23 zeros rather than the
        // binary value's 99999999999999991611392.
        std::string text;
        orv::json::appendDouble(text, d);
        out[it.key()] = std::move(text);
      }
    }
  }
  return out;
}

}  // namespace orvapi
