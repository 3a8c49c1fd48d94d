// JSON output with the byte-exact rules every document and reply of this
// system follows, and lenient readers for JSON that other programs send us.
#pragma once

#include <concepts>
#include <cstdint>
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

// Streaming writer of one compact JSON value. Keys are written in the order
// the caller writes them; commas are placed automatically.
//
//   orv::json::Writer w;
//   w.beginObject().key("ok").value(true).key("api").value(1).endObject();
//   std::string bytes = w.take();
class Writer {
 public:
  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& value(std::string_view s);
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

  // Room for n bytes of output, for callers that know their usual size.
  void reserve(size_t n) { out_.reserve(n); }
  bool ok() const { return ok_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  size_t size() const { return out_.size(); }

 private:
  Writer& valueInt(int64_t v);
  Writer& valueUint(uint64_t v);
  // The comma before a value, unless it follows its key or opens its
  // container. Inline: it runs before every value written.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!stack_.empty()) {
      if (stack_.back()) out_ += ',';
      stack_.back() = 1;
    }
  }
  std::string out_;
  // One entry per open container: true once it holds a member (a comma is
  // due before the next one).
  std::vector<unsigned char> stack_;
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
