// The compactor: one JSON text re-encoded without insignificant white space,
// its strings escaped by the writer's rules.
#include <cctype>
#include <vector>

#include "json_escape.h"
#include "orv/json.h"

namespace orv::json {
namespace {

using detail::appendNonASCIIOrHTML;
using detail::plainByte;

// Compacting copier over one JSON text; fails on anything that is not
// exactly one valid value.
class Compactor {
 public:
  Compactor(std::string_view in, std::string& out) : in_(in), out_(out) {}

  // Open containers sit on an explicit stack, not in recursion, so deep nesting costs heap and not
  // call stack. Each entry is the closing bracket still owed: {"a":[1]} pushes } and then ], and
  // both are popped before the end is accepted.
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
        // An empty container is a finished value, so it is never pushed and does not count towards
        // kMaxDepth. Only here may a closing bracket stand where a value would: [1,] fails in
        // scalar().
        if (!eof() && in_[i_] == close) {
          out_ += close;
          ++i_;
        } else {
          if (stack.size() >= kMaxDepth) return false;
          stack.push_back(close);
          // The first key and colon are consumed here, so the outer loop always resumes at a
          // value.
          if (close == '}' && !member()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: a separator, a closing bracket, or the end.
      for (;;) {
        ws();
        // With nothing open, the top-level value is complete and only white space may follow: "1
        // 2" fails here.
        if (stack.empty()) return eof();
        if (eof()) return false;
        char d = in_[i_];
        if (d == ',') {
          out_ += ',';
          ++i_;
          if (stack.back() == '}' && !member()) return false;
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
    if (eof() || in_[i_] != '"' || !string()) return false;
    ws();
    if (eof() || in_[i_] != ':') return false;
    out_ += ':';
    ++i_;
    return true;
  }

  // The caller must have ruled out the end of input, as the first byte is read unchecked.
  bool scalar() {
    char c = in_[i_];
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view lit : {"true", "false", "null"}) {
      // substr stops at the end of the input, so a cut-off "tru" simply compares unequal. "truex"
      // matches here, and run() rejects the x.
      if (in_.substr(i_, lit.size()) == lit) {
        out_ += lit;
        i_ += lit.size();
        return true;
      }
    }
    return false;
  }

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
    // A leading zero ends the integer part: of "01" only the 0 is taken, and run() fails on the 1.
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
    // The source digits are copied without conversion, so no precision is lost and 1.0 stays 1.0.
    out_.append(in_.substr(start, i_ - start));
    return true;
  }

  std::string_view in_;
  std::string& out_;
  size_t i_ = 0;
};

}  // namespace

bool appendCompact(std::string& out, std::string_view raw) {
  // Output is appended while the text is still being checked, so a failure cuts out back to this
  // length. Writer::raw relies on that when it writes null instead.
  size_t mark = out.size();
  Compactor c(raw, out);
  if (c.run()) return true;
  out.resize(mark);
  return false;
}

}  // namespace orv::json
