// Encoding and decoding of "state.json".
#include <orv/json.h>

#include "store/store.h"

namespace orvapi::store {

// Works in one pass and checks nothing: the input must be valid compact JSON, since blanks outside
// strings would be copied and unbalanced brackets would spoil the depth. With width 2,
// {"a":[],"b":1} becomes an opening brace, the lines "a": [], and "b": 1 indented by two spaces,
// and a closing brace.
std::string indentJSON(std::string_view in, int width) {
  std::string out;
  out.reserve(in.size() * 2);
  int depth = 0;
  bool inString = false;
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(level * width), ' ');
  };
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < in.size()) out += in[++i];
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[': {
        out += c;
        char close = c == '{' ? '}' : ']';
        if (i + 1 < in.size() && in[i + 1] == close) {
          out += close;  // empty containers stay on one line
          i++;
        } else {
          newline(++depth);
        }
        break;
      }
      case '}':
      case ']':
        // The depth drops before the line break, which puts the bracket level with the line that
        // opened it.
        newline(--depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string encodeState(const State& s) {
  orv::json::Writer w;
  w.beginObject().key("devices").beginArray();
  for (const auto& d : s.Devices) {
    w.beginObject()
        .key("id").value(d.ID)
        .key("name").value(d.Name)
        .key("created").value(d.Created)
        .key("last_seen").value(d.LastSeen)
        .key("last_ip").value(d.LastIP)
        .key("refresh_sha256").value(d.RefreshSHA256);
    // Optional fields are left out when empty or zero; decodeState then keeps the defaults of
    // Device, so the record reads back the same.
    if (!d.PrevRefreshHash.empty()) w.key("prev_refresh_sha256").value(d.PrevRefreshHash);
    w.key("refresh_exp").value(d.RefreshExp)
        .key("rot_counter").value(d.RotCounter)
        .key("revoked").value(d.Revoked);
    if (!d.ConfigSID.empty()) w.key("config_sid").value(d.ConfigSID);
    if (d.ConfigSIDExp != 0) w.key("config_sid_exp").value(d.ConfigSIDExp);
    w.endObject();
  }
  w.endArray().endObject();
  return indentJSON(w.str());
}

std::optional<State> decodeState(std::string_view text, std::string* err) {
  auto v = orv::json::parse(text);
  if (!v) {
    if (err) *err = "invalid JSON";
    return std::nullopt;
  }
  State s;
  orv::json::Record top(*v, /*allowNull=*/true);
  if (!top.ok()) {
    if (err) *err = "not a JSON object";
    return std::nullopt;
  }
  const orv::json::Value* list = top.member("devices");
  // An object without the list is a valid state with no devices, not an error.
  if (!list) return s;
  if (!list->is_array()) {
    if (err) *err = "\"devices\" is not a list";
    return std::nullopt;
  }
  for (const auto& item : *list) {
    Device d;
    orv::json::Record r(item, /*allowNull=*/true);
    // These keys must match those in encodeState. A field added on one side alone is lost at the
    // next Store::Update, which decodes the whole file and writes it anew.
    r.get("id", d.ID).get("name", d.Name).get("created", d.Created)
        .get("last_seen", d.LastSeen).get("last_ip", d.LastIP)
        .get("refresh_sha256", d.RefreshSHA256).get("prev_refresh_sha256", d.PrevRefreshHash)
        .get("refresh_exp", d.RefreshExp).get("rot_counter", d.RotCounter)
        .get("revoked", d.Revoked).get("config_sid", d.ConfigSID)
        .get("config_sid_exp", d.ConfigSIDExp);
    // One bad record fails the whole file. If it were skipped, the next update would save the list
    // without that device.
    if (!r.ok()) {
      if (err) *err = "bad device record";
      return std::nullopt;
    }
    s.Devices.push_back(std::move(d));
  }
  return s;
}

}  // namespace orvapi::store
