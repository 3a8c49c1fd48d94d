// JSON output with the byte-exact rules every document and reply of this
// system follows, and lenient readers for JSON that other programs send us.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv::json {

// Appends `s` as a JSON string literal: quotes, the short escapes (\" \\ \n \r
// \t), other control characters as \u00XX, '<' '>' '&' as \u003c \u003e
// \u0026, U+2028 and U+2029 as \u2028 \u2029; each invalid UTF-8 byte becomes
// U+FFFD. Everything else is copied as is.
void appendString(std::string& out, std::string_view s);

// Shortest decimal text that reads back to the same double, never with an
// exponent ("0.1", "1e21" is written "1000000000000000000000", whole numbers
// without a point: "3"). NaN and infinities have no JSON form and are written
// as 0 (callers keep them out of documents).
void appendDouble(std::string& out, double v);

// Re-encodes the JSON text `raw` compactly (no insignificant white space),
// its strings escaped by the rules of appendString, its numbers copied as
// written. Returns false, leaving `out` unchanged, when `raw` is not exactly
// one valid JSON value.
bool appendCompact(std::string& out, std::string_view raw);

namespace detail {
// Bytes copied into a string literal as they are: printable ASCII but for
// '"', '\\', '<', '>' and '&'.
constexpr bool plainASCII(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}
}  // namespace detail

// A constant object key, checked and quoted at compile time: `"name":` in a
// fixed block, so that writing it is one copy of known size. Only plain
// printable ASCII keys of up to 29 bytes; anything else does not compile
// (write such keys as a std::string_view).
class Key {
 public:
  template <size_t N>
  consteval Key(const char (&k)[N]) : len_(N + 2) {  // N counts the NUL
    static_assert(N + 2 <= kBlock, "key too long for a constant key");
    if (k[N - 1] != '\0') throw "not a string literal";
    text_[0] = '"';
    for (size_t i = 0; i + 1 < N; ++i) {
      if (!detail::plainASCII(static_cast<unsigned char>(k[i]))) throw "key needs escaping";
      text_[i + 1] = k[i];
    }
    text_[N] = '"';
    text_[N + 1] = ':';
  }

 private:
  friend class Writer;
  static constexpr size_t kBlock = 32;
  char text_[kBlock] = {};
  unsigned char len_;
};

// Streaming writer of one compact JSON value. Keys are written in the order
// the caller writes them; commas are placed automatically.
//
//   orv::json::Writer w;
//   w.beginObject().key("ok").value(true).key("api").value(1).endObject();
//   std::string bytes = w.take();
class Writer {
 public:
  Writer& beginObject() { return open('{'); }
  Writer& endObject() { return close('}'); }
  Writer& beginArray() { return open('['); }
  Writer& endArray() { return close(']'); }
  Writer& key(std::string_view k);
  // String literals (and other char arrays) go the std::string_view way; a
  // Key is taken only when the caller builds one.
  template <size_t N>
  Writer& key(const char (&k)[N]) { return key(std::string_view(k)); }
  Writer& key(const Key& k) {
    separate();
    std::memcpy(room(Key::kBlock), k.text_, Key::kBlock);
    len_ += k.len_;
    afterKey_ = true;
    return *this;
  }
  Writer& value(std::string_view s) {
    separate();
    writeString(s);
    return *this;
  }
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(bool b);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Writer& value(T v) {
    if constexpr (std::is_signed_v<T>) return valueInt(static_cast<int64_t>(v));
    else return valueUint(static_cast<uint64_t>(v));
  }
  Writer& value(double v);
  Writer& null();
  // Embeds already encoded JSON, compacted and escaped like appendCompact.
  // Invalid JSON is written as null and makes ok() false.
  Writer& raw(std::string_view json);
  // Convenience for a list of strings.
  Writer& value(const std::vector<std::string>& list);

  // Room for n more bytes of output, for callers that know their usual size.
  void reserve(size_t n) {
    if (out_.size() - len_ < n) resizeRoom(len_ + n);
  }
  bool ok() const { return ok_; }
  const std::string& str() const {
    out_.resize(len_);
    return out_;
  }
  std::string take() {
    out_.resize(len_);
    len_ = 0;
    return std::move(out_);
  }
  size_t size() const { return len_; }

 private:
  Writer& valueInt(int64_t v);
  Writer& valueUint(uint64_t v);
  // s as a string literal at the end of the output.
  void writeString(std::string_view s);
  // At least n writable bytes at the end of the output. Inline: it runs for
  // every token written.
  char* room(size_t n) {
    if (out_.size() - len_ < n) grow(n);
    return out_.data() + len_;
  }
  void grow(size_t n);
  void resizeRoom(size_t size);
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  // out_ cut to the output, for the appenders that work on a std::string;
  // the caller sets len_ = out_.size() after appending.
  std::string& flat() {
    out_.resize(len_);
    return out_;
  }
  // The comma before a value, unless it follows its key or opens its
  // container (or stands at the top level, where nothing is separated).
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (comma_) put(',');
    comma_ = depth_ != 0;
  }
  Writer& open(char c) {
    separate();
    put(c);
    ++depth_;
    comma_ = false;
    return *this;
  }
  Writer& close(char c) {
    put(c);
    if (depth_ != 0) --depth_;
    comma_ = depth_ != 0;
    return *this;
  }
  // Bytes [0, len_) are the output; the rest is room already allocated, so
  // that tokens are stored without a capacity check of std::string each.
  // Mutable: str() cuts it to the output.
  mutable std::string out_;
  size_t len_ = 0;
  // Nesting depth of open containers.
  size_t depth_ = 0;
  // A comma is due before the next value or key at this depth: one was
  // written here already (always so in a container that a closed one was
  // in).
  bool comma_ = false;
  // The last token was a key: no comma before the next one, whatever it is.
  bool afterKey_ = false;
  bool ok_ = true;
};

// ---- reading --------------------------------------------------------------

using Value = nlohmann::json;

// Non-throwing parse of exactly one JSON value (surrounding white space
// allowed). nullopt on any syntax error, trailing data or raw NUL byte.
// Bytes that are not UTF-8 read as U+FFFD, one per byte.
std::optional<Value> parse(std::string_view text);

// Lenient decoder of one JSON object into a plain record, the way replies of
// other programs are read: members not asked for are ignored, a missing or
// null member leaves the field untouched (callers start from zero values),
// a member of the wrong JSON type marks the whole record as not decoded.
//
//   orv::json::Record r(v);
//   r.get("name", out.name).get("pid", out.pid);
//   if (!r.ok()) ...
//
// A non-object value (null included) gives ok() == false, except that null
// may be accepted with allowNull for optional nested records.
class Record {
 public:
  explicit Record(const Value& v, bool allowNull = false);
  Record& get(const char* name, std::string& out);
  Record& get(const char* name, bool& out);
  Record& get(const char* name, int64_t& out);   // integral JSON numbers only
  Record& get(const char* name, int& out);       // integral, within int range
  Record& get(const char* name, uint64_t& out);  // non-negative integral only
  Record& get(const char* name, double& out);    // any JSON number
  Record& get(const char* name, std::vector<std::string>& out);  // array of strings
  Record& get(const char* name, Value& out);     // any value, copied as is
  // The member itself, or nullptr when missing, null, or the record is not an
  // object: for nested records and arrays of records.
  const Value* member(const char* name) const;
  // Marks the record as not decoded (for checks done by the caller).
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  bool isNull() const { return null_; }

 private:
  const Value* v_;
  bool ok_ = true;
  bool null_ = false;
};

}  // namespace orv::json
