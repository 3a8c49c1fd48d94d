// JSON output rules shared by every document and reply, and the lenient
// record reader.
#include "orv/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace orv::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]. Returns its length and stores the code
// point, or returns 0 when the byte at s[i] does not start a complete, valid
// sequence (overlong forms, surrogates, values above U+10FFFF, truncation).
size_t decodeUTF8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t left = s.size() - i;
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    // Tests k against the bytes left before reading, so a sequence cut off at the end of s is
    // rejected without reading past it.
    return k < left && b(k) >= lo && b(k) <= hi;
  };
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 are left out because they could only start overlong forms. Example: C3 A9 gives (3
  // << 6) | 0x29, which is U+00E9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte starts at A0, which excludes overlong forms; after ED it stops at
    // 9F, which excludes the surrogates.
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return 0;
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs at least 90 to exclude overlong forms, and F4 at most 8F to stay within U+10FFFF.
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return 0;
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
         (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

void appendU00(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Appends s[i..] up to (not including) the byte that ends the run of bytes
// copied as they are; handles one non-plain character per call. Shared by
// appendString and the string copier of appendCompact. Returns the number of
// input bytes consumed. Bytes below 0x20, '"' and '\\' are the caller's.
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
  size_t n = decodeUTF8(s, i, cp);
  if (n == 0) {
    // Written as the escape, the way Go's encoder does.
    out += "\\ufffd";
    // Only the one bad byte is consumed, so decoding resumes at the next: two stray FF bytes give
    // two escapes.
    return 1;
  }
  // Both separators are legal inside JSON strings but ended a line in older JavaScript, so they
  // are escaped.
  if (cp == 0x2028) {
    out += "\\u2028";
  } else if (cp == 0x2029) {
    out += "\\u2029";
  } else {
    out.append(s.substr(i, n));
  }
  return n;
}

// True for bytes that the callers may copy in bulk. Bytes from 0x80 up are excluded because they
// must pass through decodeUTF8.
inline bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Compacting copier over one JSON text; fails on anything that is not
// exactly one valid value.
class Compactor {
 public:
  Compactor(std::string_view in, std::string& out) : in_(in), out_(out) {}

  // The stack holds the closing bracket each open container awaits, so nesting uses no recursion
  // and is bounded by kMaxDepth. For {"a":[1]} it holds } and then }], and is empty again at the
  // end. Output is written along the way, so a failed run leaves a partial copy for appendCompact
  // to remove.
  bool run() {
    std::vector<char> stack;
    for (;;) {
      // A value is expected.
      ws();
      if (eof()) return false;
      char c = in_[i_];
      if (c == '{' || c == '[') {
        out_ += c;
        ++i_;
        ws();
        char close = c == '{' ? '}' : ']';
        // An empty container is a complete value and is never pushed. This is the only place where
        // a bracket may close without a value before it, so "[1,]" fails: after the comma a value
        // is required.
        if (!eof() && in_[i_] == close) {
          out_ += close;
          ++i_;
        } else {
          if (stack.size() >= kMaxDepth) return false;
          stack.push_back(close);
          // In an object the key and colon are consumed here, and the next turn of the loop reads
          // the value.
          if (close == '}' && !member()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: a separator, a closing bracket, or the end.
      for (;;) {
        ws();
        // Once the outermost value is complete only whitespace may follow, so "1 2" is refused.
        if (stack.empty()) return eof();
        if (eof()) return false;
        char d = in_[i_];
        if (d == ',') {
          out_ += ',';
          ++i_;
          if (stack.back() == '}' && !member()) return false;
          // Leaves only the inner loop; the outer one then reads the next value.
          break;
        }
        if (d != stack.back()) return false;
        out_ += d;
        ++i_;
        stack.pop_back();
      }
    }
  }

 private:
  static constexpr size_t kMaxDepth = 10000;

  bool eof() const { return i_ >= in_.size(); }
  void ws() {
    while (!eof() && (in_[i_] == ' ' || in_[i_] == '\t' || in_[i_] == '\n' || in_[i_] == '\r')) ++i_;
  }

  // An object member's key and colon.
  bool member() {
    ws();
    // The quote is tested first because string steps over its opening character unchecked.
    if (eof() || in_[i_] != '"' || !string()) return false;
    ws();
    if (eof() || in_[i_] != ':') return false;
    out_ += ':';
    ++i_;
    return true;
  }

  bool scalar() {
    char c = in_[i_];
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view lit : {"true", "false", "null"}) {
      // Matches a prefix only. For "truex" the literal is copied, and run then fails on the x,
      // which is no separator.
      if (in_.substr(i_, lit.size()) == lit) {
        out_ += lit;
        i_ += lit.size();
        return true;
      }
    }
    return false;
  }

  // Expects i_ at the opening quote. Valid escapes are copied as written rather than decoded,
  // while raw '<', '>', '&' and bad UTF-8 come out escaped.
  bool string() {
    out_ += '"';
    ++i_;
    for (;;) {
      size_t start = i_;
      while (!eof() && plainByte(static_cast<unsigned char>(in_[i_]))) ++i_;
      out_.append(in_.substr(start, i_ - start));
      if (eof()) return false;
      unsigned char c = static_cast<unsigned char>(in_[i_]);
      if (c == '"') {
        out_ += '"';
        ++i_;
        return true;
      }
      // JSON does not allow raw control characters inside a string.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i_ + 1 >= in_.size()) return false;
        char e = in_[i_ + 1];
        size_t len = 2;
        if (e == 'u') {
          if (i_ + 6 > in_.size()) return false;
          for (size_t k = 2; k < 6; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(in_[i_ + k]))) return false;
          len = 6;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        out_.append(in_.substr(i_, len));
        i_ += len;
        continue;
      }
      i_ += appendNonASCIIOrHTML(out_, in_, i_);
    }
  }

  bool number() {
    size_t start = i_;
    auto digits = [&] {
      size_t s = i_;
      while (!eof() && in_[i_] >= '0' && in_[i_] <= '9') ++i_;
      return i_ > s;
    };
    if (in_[i_] == '-') ++i_;
    if (eof()) return false;
    // A leading zero stands alone: for "01" the 0 is taken as the number, and run then refuses the
    // 1.
    if (in_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (!eof() && in_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (!eof() && (in_[i_] == 'e' || in_[i_] == 'E')) {
      ++i_;
      if (!eof() && (in_[i_] == '+' || in_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    // The text is copied, not converted, so large or long numbers keep every digit and "1.0" stays
    // "1.0".
    out_.append(in_.substr(start, i_ - start));
    return true;
  }

  std::string_view in_;
  std::string& out_;
  size_t i_ = 0;
};

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && plainByte(static_cast<unsigned char>(s[i]))) ++i;
    out.append(s.substr(start, i - start));
    // The plain run may reach the end of s; stopping here keeps s[i] in range.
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
          // The helper has already reported how many bytes it used, so the ++i after the switch
          // must be skipped.
          continue;
        }
    }
    ++i;
  }
  out += '"';
}

void appendDouble(std::string& out, double v) {
  // JSON has no NaN or infinity, so they are written as 0.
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
  // from_chars accepts a minus sign but not a plus, so a '+' is stepped over first.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // The decimal point goes after `point` digits.
  long point = static_cast<long>(exp) + 1;
  long n = static_cast<long>(digits.size());
  // Below 1: 0.0015 is 1.5e-03, so digits is "15" and point is -2, giving "0." then "00" then
  // "15".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // No fraction: 1e23 has one digit and point 24, so 23 zeros follow.
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    // The point falls inside the digits: 123.45 has "12345" and point 3.
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

// Either appends one complete value or leaves out as it was. raw must not view into out, whose
// storage may move as it grows.
bool appendCompact(std::string& out, std::string_view raw) {
  size_t mark = out.size();
  Compactor c(raw, out);
  if (c.run()) return true;
  out.resize(mark);
  return false;
}

// ---- Writer ---------------------------------------------------------------

void Writer::separate() {
  // A value right after its key takes no comma, as key has dealt with it. Otherwise the top of
  // stack_ tells whether the container already has an element: the first only sets the flag, later
  // ones get a comma.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!stack_.empty()) {
    if (stack_.back()) out_ += ',';
    stack_.back() = true;
  }
}

Writer& Writer::beginObject() {
  separate();
  out_ += '{';
  stack_.push_back(false);
  return *this;
}

Writer& Writer::endObject() {
  out_ += '}';
  // The bracket is not compared with the one that was opened, so callers must pair begin and end
  // calls themselves.
  if (!stack_.empty()) stack_.pop_back();
  return *this;
}

Writer& Writer::beginArray() {
  separate();
  out_ += '[';
  stack_.push_back(false);
  return *this;
}

Writer& Writer::endArray() {
  out_ += ']';
  if (!stack_.empty()) stack_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  separate();
  appendString(out_, k);
  out_ += ':';
  // Makes the next separate call return without a comma, which is also what lets an object or
  // array follow a key.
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
  // The longest int64_t, with its sign, takes 20 characters.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::valueUint(uint64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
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
  // appendCompact has undone its partial output, so a null keeps the document well formed, and ok_
  // records that the input was bad.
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

// ---- reading --------------------------------------------------------------

std::optional<Value> parse(std::string_view text) {
  // A raw NUL is never valid JSON, and the parser underneath would stop at
  // it and take "{...}\0garbage" for the object before it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Other programs send bytes that are not UTF-8 (an SSID, a modem's
  // operator name); like Go's decoder, each such byte reads as U+FFFD
  // instead of failing the whole reply.
  std::string fixed;
  bool replaced = false;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = decodeUTF8(text, i, cp);
    if (n == 0) {
      // The copy starts at the first bad byte, taking the valid text before it; input that is all
      // valid is parsed in place.
      if (!replaced) fixed.assign(text.substr(0, i));
      replaced = true;
      fixed += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (replaced) fixed.append(text.substr(i, n));
    i += n;
  }
  // text now views fixed, which must therefore live until the parse is over.
  if (replaced) text = fixed;
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  Value v = Value::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Keeps a pointer to v, so v must outlive the record. When v is null or not an object, member
// finds nothing and each get leaves its output untouched.
Record::Record(const Value& v, bool allowNull) : v_(&v) {
  if (v.is_object()) return;
  if (v.is_null()) {
    null_ = true;
    ok_ = allowNull;
    return;
  }
  ok_ = false;
}

const Value* Record::member(const char* name) const {
  if (!v_->is_object()) return nullptr;
  auto it = v_->find(name);
  // A null member is treated like an absent one: the output keeps its default and ok_ does not
  // change.
  if (it == v_->end() || it->is_null()) return nullptr;
  return &*it;
}

// A wrong type clears ok_ and leaves out alone, as in the other typed overloads. No get sets ok_
// back to true, so a chain of calls can be checked once at the end.
Record& Record::get(const char* name, std::string& out) {
  if (const Value* p = member(name)) {
    if (p->is_string()) out = p->get_ref<const std::string&>();
    else ok_ = false;
  }
  return *this;
}

Record& Record::get(const char* name, bool& out) {
  if (const Value* p = member(name)) {
    if (p->is_boolean()) out = p->get<bool>();
    else ok_ = false;
  }
  return *this;
}

// A JSON integer (no fraction, no exponent) that fits in int64_t.
static bool integral(const Value& p, int64_t& v) {
  // Tested first because the library's is_number_integer is also true for unsigned values, and
  // those above the int64_t maximum must be refused rather than wrapped.
  if (p.is_number_unsigned()) {
    uint64_t u = p.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  if (!p.is_number_integer()) return false;
  v = p.get<int64_t>();
  return true;
}

Record& Record::get(const char* name, int64_t& out) {
  if (const Value* p = member(name)) {
    if (!integral(*p, out)) ok_ = false;
  }
  return *this;
}

Record& Record::get(const char* name, int& out) {
  if (const Value* p = member(name)) {
    int64_t v = 0;
    // Read at 64 bits and then range-checked, so 3000000000 fails instead of being cut down to an
    // int.
    if (integral(*p, v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
      out = static_cast<int>(v);
    else
      ok_ = false;
  }
  return *this;
}

Record& Record::get(const char* name, uint64_t& out) {
  if (const Value* p = member(name)) {
    if (p->is_number_unsigned()) out = p->get<uint64_t>();
    else if (p->is_number_integer() && p->get<int64_t>() >= 0) out = static_cast<uint64_t>(p->get<int64_t>());
    else ok_ = false;
  }
  return *this;
}

Record& Record::get(const char* name, double& out) {
  if (const Value* p = member(name)) {
    // Integers are accepted too; beyond 2^53 they may be rounded.
    if (p->is_number()) out = p->get<double>();
    else ok_ = false;
  }
  return *this;
}

Record& Record::get(const char* name, std::vector<std::string>& out) {
  const Value* p = member(name);
  if (!p) return *this;
  if (!p->is_array()) {
    ok_ = false;
    return *this;
  }
  // Collected apart, so a bad element leaves out unchanged. A null element reads as an empty
  // string, and an empty array empties out.
  std::vector<std::string> items;
  items.reserve(p->size());
  for (const auto& e : *p) {
    if (e.is_string()) items.push_back(e.get<std::string>());
    else if (e.is_null()) items.emplace_back();
    else {
      ok_ = false;
      return *this;
    }
  }
  out = std::move(items);
  return *this;
}

Record& Record::get(const char* name, Value& out) {
  // Takes a copy of any kind of value, so this overload never clears ok_.
  if (const Value* p = member(name)) out = *p;
  return *this;
}

}  // namespace orv::json
