// Reading JSON that other programs send: the tolerant parse and the lenient
// record reader.
#include <limits>

#include "orv/json.h"
#include "orv/text.h"

namespace orv::json {

std::optional<Value> parse(std::string_view text) {
  // A raw NUL is never valid JSON, and the parser underneath would stop at
  // it and take "{...}\0garbage" for the object before it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Other programs send bytes that are not UTF-8 (an SSID, a modem's
  // operator name); each such byte reads as U+FFFD
  // instead of failing the whole reply.
  std::string fixed;
  bool replaced = false;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = orv::text::decodeUTF8(text, i, cp);
    if (n == 0) {
      if (!replaced) fixed.assign(text.substr(0, i));
      replaced = true;
      fixed += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (replaced) fixed.append(text.substr(i, n));
    i += n;
  }
  if (replaced) text = fixed;
  Value v = Value::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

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
  if (it == v_->end() || it->is_null()) return nullptr;
  return &*it;
}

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
  if (const Value* p = member(name)) out = *p;
  return *this;
}

}  // namespace orv::json
