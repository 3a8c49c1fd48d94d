#include "uciconf/validate.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <orv/text.h>

#include "args.h"

namespace orvapi::uciconf {

namespace env = envelope;

namespace {

using Checked = env::Result<Value>;

// Details echo what the client sent; secrets are never echoed, and long
// values are cut so that a refusal always fits in one bus reply.
constexpr size_t kDetailLimit = 120;

Checked fail(const optionSpec& spec, const char* message, const Value& received) {
  Checked r;
  r.err = spec.Sensitive ? env::E(env::kBadRequest, message)
                         : env::ED(env::kBadRequest, message,
                                   orv::text::cut(defaultText(received), kDetailLimit));
  return r;
}

Checked ok(Value v) {
  Checked r;
  r.value = std::move(v);
  return r;
}

// A fixed ASCII set, independent of the locale. Unlike std::isspace it is defined for negative
// chars, so UTF-8 bytes may be passed as they are and count as non-blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Control characters reach the configuration files and the scripts that
// read them; an option without a charset of its own still takes none.
bool hasControl(std::string_view s) {
  // Reading bytes as unsigned char lets UTF-8 through: as signed chars, bytes from 0x80 up would
  // be negative and count as below 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Leading unsigned decimal digits after blanks; text after them is ignored.
enum class UintRead { Ok, Invalid, Overflow };
UintRead leadingUint(std::string_view s, uint64_t& out) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  // At least one digit is required, so "", "abc" and "-5" are Invalid; out is written only on Ok.
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return UintRead::Invalid;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    // Tested before multiplying, because v * 10 + d fits exactly when v <= (max - d) / 10. With v
    // = 1844674407370955161, d = 5 gives the largest uint64_t and is taken, while d = 6 is
    // Overflow.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return UintRead::Overflow;
    v = v * 10 + d;
  }
  out = v;
  return UintRead::Ok;
}

// Takes a JSON number or a string with leading digits and returns an unsigned number within
// Min..Max, both ends included. With a range of 1..100, the inputs 20, 20.0 and "20s" all become
// 20, while 20.5 and -1 are invalid integers and 101 is out of range.
Checked checkUint(const optionSpec& spec, const Value& v) {
  uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    // Signed storage does not mean a negative number, so zero and above are still accepted here.
    int64_t i = v.get<int64_t>();
    if (i < 0) return fail(spec, "invalid integer", v);
    n = static_cast<uint64_t>(i);
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || d != std::trunc(d)) return fail(spec, "invalid integer", v);
    // The bound is 2^64, the first double past the uint64_t range. Casting it or a larger value
    // would be undefined behaviour, so this test must stay ahead of the cast even though spec.Max
    // is checked later.
    if (d >= 18446744073709551616.0) return fail(spec, "out of range", v);
    n = static_cast<uint64_t>(d);
  } else if (v.is_string()) {
    switch (leadingUint(v.get_ref<const std::string&>(), n)) {
      case UintRead::Ok: break;
      case UintRead::Invalid: return fail(spec, "invalid integer", v);
      case UintRead::Overflow: return fail(spec, "out of range", v);
    }
  } else {
    return fail(spec, "invalid integer", v);
  }
  if (n < spec.Min || n > spec.Max) return fail(spec, "out of range", v);
  return ok(Value(n));
}

// An accepted string comes back unchanged, with no trimming. Length is counted in bytes, and a
// MaxLen of zero or less means no limit.
Checked checkString(const optionSpec& spec, const Value& v) {
  if (!v.is_string()) return fail(spec, "invalid string", v);
  const std::string& s = v.get_ref<const std::string&>();
  if (spec.MaxLen > 0 && s.size() > static_cast<size_t>(spec.MaxLen))
    return fail(spec, "string too long", v);
  // An option's own pattern takes the place of the control character test; it does not add to it.
  if (spec.Pattern ? !matches(*spec.Pattern, s) : hasControl(s))
    return fail(spec, "string rejected by charset", v);
  // A client that saves a form it has read may send the placeholder back. Storing it would replace
  // the real secret with this literal text.
  if (s == kMasked) return fail(spec, "masked placeholder rejected", v);
  return ok(v);
}

// Normalises to the numbers 1 and 0. The accepted strings are case sensitive, so "True" is
// refused, and so is the JSON number 1.
Checked checkBool(const optionSpec& spec, const Value& v) {
  if (v.is_boolean()) return ok(Value(v.get<bool>() ? 1 : 0));
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "1" || s == "true") return ok(Value(1));
    if (s == "0" || s == "false") return ok(Value(0));
  }
  return fail(spec, "invalid bool", v);
}

// A list kind: every item must match one of the given patterns.
Checked checkList(const optionSpec& spec, const Value& v,
                  std::initializer_list<const re2::LazyRE2*> allowed) {
  auto list = toStringList(v, kListItems, kListItemLen);
  if (!list.ok()) {
    Checked r;
    r.err = list.err;
    return r;
  }
  for (const auto& item : list.value) {
    bool good = false;
    for (const re2::LazyRE2* re : allowed) good = good || matches(*re, item);
    if (!good) return fail(spec, "invalid list item", v);
  }
  return ok(Value(list.value));
}

// Pieces between runs of white space.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) i++;
    // After trailing blanks, start already stands at the end of the text; this test keeps an empty
    // piece from being added.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// A port: an optional sign and digits (text after them ignored), 1..65535.
bool portOf(std::string_view s, int64_t& out) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Demanding a digit first means leadingInt is not asked about "", "-" or "abc".
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  out = leadingInt(s);
  return out >= 1 && out <= 65535;
}

// Takes one to kListItems ports or lo-hi ranges separated by white space and rejoins them with
// single spaces: "80   443 8000-8010" becomes "80 443 8000-8010".
Checked checkPortList(const optionSpec& spec, const Value& v) {
  if (!v.is_string()) return fail(spec, "invalid port list", v);
  std::vector<std::string> pieces = fields(v.get_ref<const std::string&>());
  if (pieces.empty() || pieces.size() > kListItems) return fail(spec, "invalid port list", v);
  std::string joined;
  for (const std::string& piece : pieces) {
    auto parts = orv::text::split(piece, '-');
    if (parts.size() > 2) return fail(spec, "invalid port range", v);
    int64_t lo = 0, hi = 0;
    if (!portOf(parts[0], lo)) return fail(spec, "invalid port", v);
    // Both ends may be equal, so 80-80 is accepted; 90-80 is refused.
    if (parts.size() == 2 && (!portOf(parts[1], hi) || hi < lo))
      return fail(spec, "invalid port range", v);
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return ok(Value(joined));
}

// Go's %v of a float64: shortest digits, %e form when the decimal exponent
// is below -4 or at least 6 ("1e+06", "1.5e-07"), else plain ("123456").
std::string floatText(double d) {
  // NaN and infinity are settled first because their to_chars text has no 'e' for the steps below
  // to find.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, in
  // the form 1.2345e+03. The rest of the function only moves the point and rewrites the exponent.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.starts_with('-')) {
    out = "-";
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a '+' has to be stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    // The exponent keeps at least two digits, as in 1e+06.
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // For 0.00015 the digits are "15" and exp is -4, so three zeros go between the point and the
  // digits.
  if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  // exp + 1 digits stand before the point. 1.2345e+03 has five digits and intLen 4, giving 1234.5;
  // 1.2e+03 has just two and is padded to 1200.
  size_t intLen = static_cast<size_t>(exp) + 1;
  if (digits.size() <= intLen) return out + digits + std::string(intLen - digits.size(), '0');
  return out + digits.substr(0, intLen) + "." + digits.substr(intLen);
}

}  // namespace

std::string defaultText(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "<nil>";
    case Value::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Value::value_t::string: return v.get<std::string>();
    // Arguments are read the way the app's JSON numbers are meant: as doubles.
    case Value::value_t::number_integer: return floatText(static_cast<double>(v.get<int64_t>()));
    // Above 2^53 the conversion to double may round, which changes this text but not the stored
    // value. An integer such as 1234567 comes out as "1.234567e+06".
    case Value::value_t::number_unsigned: return floatText(static_cast<double>(v.get<uint64_t>()));
    case Value::value_t::number_float: return floatText(v.get<double>());
    case Value::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); i++) out += (i ? " " : "") + defaultText(v[i]);
      return out + "]";
    }
    case Value::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        out += (first ? "" : " ") + it.key() + ":" + defaultText(it.value());
        first = false;
      }
      return out + "]";
    }
    default: return "";
  }
}

// Reads three forms: a JSON array of strings, a string holding such an array, and a string of
// words separated by white space. The array ["a","b"], the same array as text, and "a b" give the
// same two items.
env::Result<std::vector<std::string>> toStringList(const Value& v, size_t maxItems,
                                                   size_t maxLen) {
  env::Result<std::vector<std::string>> r;
  // Items may already have been collected when an error turns up; clearing them keeps a failed
  // result from carrying part of a list.
  auto bad = [&r](const char* message) {
    r.err = env::E(env::kBadRequest, message);
    r.value.clear();
    return r;
  };
  if (v.is_array()) {
    for (const auto& item : v) {
      if (!item.is_string()) return bad("invalid list item");
      r.value.push_back(item.get<std::string>());
    }
  } else if (v.is_string()) {
    std::string_view s = orv::text::trimSpace(v.get_ref<const std::string&>());
    // The first character decides: text opening with '[' must parse as a JSON array and does not
    // fall back to word splitting.
    if (s.starts_with('[')) {
      auto parsed = orv::json::parse(s);
      if (!parsed || !parsed->is_array()) return bad("invalid list");
      for (const auto& item : *parsed) {
        if (!item.is_string()) return bad("invalid list");
        r.value.push_back(item.get<std::string>());
      }
    } else {
      r.value = fields(s);
    }
  } else {
    return bad("invalid list");
  }
  // Both limits are applied once, after whichever form was read, and both are inclusive: exactly
  // maxItems items of maxLen bytes still pass.
  if (r.value.size() > maxItems) return bad("too many list items");
  for (const auto& item : r.value)
    if (item.size() > maxLen) return bad("list item too long");
  return r;
}

bool isIPv4Form(std::string_view s) {
  if (s.find(':') != std::string_view::npos) {
    unsigned char a[16];
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string z(s);
    if (::inet_pton(AF_INET6, z.c_str(), a) != 1) return false;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a, mapped, sizeof mapped) == 0;
  }
  auto parts = orv::text::split(s, '.');
  if (parts.size() != 4) return false;
  for (std::string_view p : parts) {
    // A leading zero is refused because some readers take 010 as octal 8. The limit of three
    // characters also keeps n at 999 or less.
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    int n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n > 255) return false;
  }
  return true;
}

// Enum, address, netmask, lease time and string values come back as they were sent; bools, numbers
// and lists come back in the form their check builds.
env::Result<Value> validateValue(const optionSpec& spec, const Value& v) {
  const Patterns& p = patterns();
  switch (spec.Kind) {
    case kindEnum: {
      if (!v.is_string()) return fail(spec, "invalid enum", v);
      // The comparison is exact and case sensitive, and an empty Allowed list refuses every
      // string.
      for (const auto& a : spec.Allowed)
        if (a == v.get_ref<const std::string&>()) return ok(v);
      return fail(spec, "value not allowed", v);
    }
    case kindBool: return checkBool(spec, v);
    case kindUint: return checkUint(spec, v);
    case kindIPv4:
      if (!v.is_string() || v.get_ref<const std::string&>().empty() ||
          !isIPv4Form(v.get_ref<const std::string&>()))
        return fail(spec, "invalid IPv4", v);
      return ok(v);
    case kindNetmask:
      if (!v.is_string() || !isIPv4Form(v.get_ref<const std::string&>()))
        return fail(spec, "invalid netmask", v);
      return ok(v);
    // One list may mix items that match either pattern.
    case kindAddrList: return checkList(spec, v, {&p.ipTextRe, &p.hostnameRe});
    case kindLeaseTime:
      if (!v.is_string() || !matches(p.leaseTimeRe, v.get_ref<const std::string&>()))
        return fail(spec, "invalid leasetime", v);
      return ok(v);
    case kindNameList: return checkList(spec, v, {&p.identRe});
    case kindPortList: return checkPortList(spec, v);
    // A kind without a case of its own is held to the string rules.
    case kindString:
    default: return checkString(spec, v);
  }
}

// An empty string or list is left unmasked, so the app can tell an unset secret from a set one. A
// filled list becomes a single placeholder whatever its length, which hides the number of items
// too.
Value maskIfSensitive(const optionSpec& spec, const Value& v) {
  if (!spec.Sensitive) return v;
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return Value(kMasked);
  if (v.is_array() && !v.empty()) return Value::array({kMasked});
  return v;
}

}  // namespace orvapi::uciconf
