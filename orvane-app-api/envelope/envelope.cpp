/*
 * Builds reply maps and turns them into JSON text. E and ED make error records, which Err wraps
 * through toJSON, while OK puts data beside the fixed keys. Marshal and MarshalValue share the
 * recursive write helper, and both touch the caller's string only when the whole encoding
 * succeeded.
 */
#include "envelope/envelope.h"

#include <cmath>

namespace orvapi::envelope {

Value Error::toJSON() const {
  Value o = Value::object();
  o["code"] = Code;
  o["message"] = Message;
  // Zero means no waiting time, so the key is left out rather than sent as 0.
  if (RetryAfter != 0) o["retry_after"] = RetryAfter;
  if (!Detail.empty()) o["detail"] = Detail;
  return o;
}

Error E(std::string code, std::string message) {
  Error e;
  e.Code = std::move(code);
  e.Message = std::move(message);
  return e;
}

Error ED(std::string code, std::string message, std::string detail) {
  Error e = E(std::move(code), std::move(message));
  e.Detail = std::move(detail);
  return e;
}

Reply Err(const Error& e) {
  Reply r;
  r["ok"] = Value(false);
  r["api"] = Value(1);
  r["error"] = e.toJSON();
  return r;
}

Reply OK(const Value& data) {
  Reply r;
  // Anything but an object adds no keys, so null yields the bare envelope.
  if (data.is_object()) {
    for (auto it = data.begin(); it != data.end(); ++it) r[it.key()] = it.value();
  }
  // Set after the copy so that data cannot override the envelope: a member "ok": false in data
  // still ends up true.
  r["ok"] = Value(true);
  r["api"] = Value(1);
  return r;
}

Reply OK(Reply data) {
  data["ok"] = Value(true);
  data["api"] = Value(1);
  return data;
}

namespace {

// nlohmann keeps object members sorted by key bytes, which is the order the
// replies use.
bool write(orv::json::Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      w.null();
      return true;
    case Value::value_t::boolean:
      w.value(v.get<bool>());
      return true;
    case Value::value_t::number_integer:
      w.value(v.get<int64_t>());
      return true;
    case Value::value_t::number_unsigned:
      w.value(v.get<uint64_t>());
      return true;
    case Value::value_t::number_float: {
      double d = v.get<double>();
      // JSON has no form for NaN or infinity; the false travels up through all nesting levels and
      // fails the whole reply.
      if (!std::isfinite(d)) return false;
      w.value(d);
      return true;
    }
    case Value::value_t::string:
      w.value(v.get_ref<const std::string&>());
      return true;
    case Value::value_t::array:
      w.beginArray();
      for (const auto& e : v)
        if (!write(w, e)) return false;
      w.endArray();
      return true;
    case Value::value_t::object:
      w.beginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.key(it.key());
        if (!write(w, it.value())) return false;
      }
      w.endObject();
      return true;
    case Value::value_t::binary:
      return false;
  }
  return false;
}

}  // namespace

bool MarshalValue(const Value& v, std::string& out) {
  orv::json::Writer w;
  if (!write(w, v) || !w.ok()) return false;
  out = w.take();
  return true;
}

bool Marshal(const Reply& r, std::string& out) {
  orv::json::Writer w;
  w.beginObject();
  for (const auto& [k, item] : r) {
    w.key(k);
    // Raw text bypasses the value tree, which would sort its keys. Whether it was acceptable shows
    // only in the w.ok() check after the object is closed.
    if (const auto* raw = std::get_if<RawJSON>(&item)) {
      w.raw(raw->text);
    } else if (!write(w, std::get<Value>(item))) {
      return false;
    }
  }
  w.endObject();
  if (!w.ok()) return false;
  out = w.take();
  return true;
}

}  // namespace orvapi::envelope
