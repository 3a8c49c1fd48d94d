/*
 * Turns the JSON text of modem replies into plain values by two routes. Item lists pass through
 * parseModemInfo, are searched by label with findItem or itemValue, and the text found suits
 * intValue or rateBps, which both rest on numericPrefix. The other readers take one reply shape
 * each, with parseObject turning away whatever is not an object and jsonBool settling loosely
 * written flags. No state is kept between calls, so their order is free. Input that does not fit
 * ends as an empty string, list or optional, or as a null pointer.
 */
#include "collect/cellular_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <orv/text.h>

namespace orvd::collect {
namespace {

using orv::json::Value;

std::string trimmed(std::string_view s) { return std::string(orv::text::trimSpace(s)); }

using orv::text::lowerASCII;
char upperASCII(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), upperASCII);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

// The reply parsed as a JSON object, or none.
std::optional<Value> parseObject(std::string_view reply) {
  auto v = orv::json::parse(reply);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

// A whole number held in a double, truncated toward zero; none outside the
// 64-bit range (the cast would be undefined there).
std::optional<int64_t> truncInt(double v) {
  v = std::trunc(v);
  // The negated test also turns away NaN, for which both comparisons are false. The upper bound is
  // exclusive because 2^63 does not fit in int64_t, while -2^63 does.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Strict decimal: an optional sign, digits with at most one point, at least
// one digit. No exponent, no hex, no "inf".
std::optional<double> parseDecimal(std::string_view s) {
  // The sign is taken off here and the rest parsed by one recursive call. A second sign is refused
  // first, so "+-5" gives none instead of recursing again.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    bool neg = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    auto v = parseDecimal(s);
    if (v && neg) *v = -*v;
    return v;
  }
  size_t digits = 0, points = 0;
  for (char c : s) {
    if (c == '.') ++points;
    else if (c >= '0' && c <= '9') ++digits;
    else return std::nullopt;
  }
  // Refuses "." and "1.2.3" before the conversion. A sign inside the text, as in "5-10", has
  // already failed in the loop above.
  if (digits == 0 || points > 1) return std::nullopt;
  double v = 0;
  auto [end, ec] = orv::text::fromChars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Adds one band-lock entry by the shared rule: blank, "unlock" and "0" are
// skipped, a prefix is upper-cased and joined with ':', duplicates are
// dropped and at most four entries are kept.
void addLock(std::vector<std::string>& out, std::string_view prefix, std::string_view value) {
  std::string v = trimmed(value);
  if (v.empty() || equalFold(v, "unlock") || v == "0") return;
  std::string p = upper(orv::text::trimSpace(prefix));
  std::string entry = p.empty() ? v : p + ":" + v;
  // The duplicate test compares finished entries, after trimming and upper-casing the prefix, so
  // "lte" with " 3 " equals an earlier "LTE:3". The value keeps its own letter case.
  if (out.size() >= 4 || std::ranges::find(out, entry) != out.end()) return;
  out.push_back(std::move(entry));
}

}  // namespace

std::vector<modemInfoItem> parseModemInfo(std::string_view reply) {
  auto v = parseObject(reply);
  if (!v) return {};
  orv::json::Record top(*v);
  const Value* list = top.member("modem_info");
  if (!list || !list->is_array()) return {};
  std::vector<modemInfoItem> items;
  items.reserve(list->size());
  for (const Value& e : *list) {
    modemInfoItem it;
    orv::json::Record r(e, /*allowNull=*/true);
    r.get("class", it.Class).get("key", it.Key).get("full_name", it.FullName)
        .get("value", it.Value).get("type", it.Type).get("min_value", it.Min)
        .get("max_value", it.Max).get("unit", it.Unit);
    if (!r.ok()) return {};  // one badly typed item spoils the reply
    items.push_back(std::move(it));
  }
  return items;
}

const modemInfoItem* findItem(const std::vector<modemInfoItem>& items, Labels labels) {
  // Items form the outer loop, so the reply's order decides and the order of the labels gives no
  // priority. The pointer refers into the caller's vector and is valid only while that vector is
  // alive and unchanged.
  for (const modemInfoItem& it : items) {
    std::string_view key = orv::text::trimSpace(it.Key);
    for (std::string_view l : labels)
      if (equalFold(key, l)) return &it;
  }
  return nullptr;
}

std::string itemValue(const std::vector<modemInfoItem>& items, Labels labels) {
  const modemInfoItem* it = findItem(items, labels);
  return it ? trimmed(it->Value) : std::string();
}

std::optional<NumericPrefix> numericPrefix(std::string_view text) {
  std::string_view t = orv::text::trimSpace(text);
  size_t n = 0;
  while (n < t.size() && std::string_view("+-.0123456789").find(t[n]) != std::string_view::npos) ++n;
  if (n == 0) return std::nullopt;
  std::string_view num = t.substr(0, n);
  // Drops one trailing point, so "12." is read as "12". The returned length still counts the
  // point, because callers use it to find where the unit starts: 3 here, not 2.
  if (num.back() == '.') num.remove_suffix(1);
  auto v = parseDecimal(num);
  if (!v) return std::nullopt;
  return NumericPrefix{*v, n};
}

std::optional<int64_t> intValue(std::string_view text) {
  auto p = numericPrefix(text);
  if (!p) return std::nullopt;
  return truncInt(p->value);
}

std::optional<int64_t> rateBps(std::string_view text) {
  // Trimmed before numericPrefix because the length it returns counts from the trimmed text; with
  // leading blanks left in, the substr below would cut in the wrong place.
  std::string_view t = orv::text::trimSpace(text);
  auto p = numericPrefix(t);
  if (!p) return std::nullopt;
  std::string_view unit = orv::text::trimSpace(t.substr(p->length));
  // Letter case decides between bits and bytes, so this must look at the unit before it is
  // lower-cased. "Mb/s" counts as bits, "MB/s" as bytes, and a unit without any b as bytes.
  bool bits = unit.find('b') != std::string_view::npos && unit.find('B') == std::string_view::npos;
  std::string lower = lowerASCII(unit);
  double mult = 1;
  if (lower.find('g') != std::string::npos) mult = 1e9;
  else if (lower.find('m') != std::string::npos) mult = 1e6;
  else if (lower.find('k') != std::string::npos) mult = 1e3;
  double v = p->value * mult;
  // For "12.5 Mbps" the value is 12.5 * 1e6 = 12500000 bits, and times 0.125 gives 1562500 bytes.
  // Truncation comes last, so fractions survive the scaling.
  if (bits) v *= 0.125;
  return truncInt(v);
}

std::optional<bool> jsonBool(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) {  // signed and unsigned; 1.0 is not 1
    if (*v == 1) return true;
    if (*v == 0) return false;
    return std::nullopt;
  }
  if (v->is_string()) {
    std::string_view s = orv::text::trimSpace(v->get_ref<const std::string&>());
    // The spelling must match in letter case too: "on" decodes, while "ON" and "True" fall through
    // to none.
    if (s == "1" || s == "on" || s == "yes" || s == "true") return true;
    if (s == "0" || s == "no" || s == "off" || s == "false") return false;
  }
  return std::nullopt;
}

std::string stringField(std::string_view reply, Labels keys) {
  auto v = parseObject(reply);
  if (!v) return {};
  for (std::string_view k : keys) {
    auto it = v->find(k);
    // A key that is missing or holds something other than a string, such as the number 1, does not
    // end the search; the next key gets its turn, as it does after a blank string.
    if (it == v->end() || !it->is_string()) continue;
    std::string s = trimmed(it->get_ref<const std::string&>());
    if (!s.empty()) return s;
  }
  return {};
}

std::string normalizeNetworkMode(std::string_view text) {
  std::string t = trimmed(text);
  std::string u = upper(t);
  // "unknown" in any letter case becomes the empty string, the same as a missing mode. A bare "5G"
  // matches none of the names below and is returned as it came.
  if (u.empty() || u == "UNKNOWN") return {};
  if (u == "2G" || u == "GSM") return "GSM";
  if (u == "3G" || u == "WCDMA") return "WCDMA";
  if (u == "4G" || u == "LTE") return "LTE";
  if (u == "5G SA" || u == "NR SA" || u == "NR5G-SA") return "5G SA";
  if (u == "5G NSA" || u == "EN-DC" || u == "LTE+NR" || u == "NR5G-NSA") return "5G NSA";
  return t;
}

std::optional<CurrentBand> parseCurrentBand(std::string_view reply) {
  auto v = parseObject(reply);
  if (!v) return std::nullopt;
  const Value* cb = orv::json::Record(*v).member("current_band");
  if (!cb) return std::nullopt;  // no status either
  orv::json::Record r(*cb);
  std::string status, mode;
  r.get("status", status).get("network_mode", mode);
  if (!r.ok()) return std::nullopt;
  CurrentBand out;
  if (const Value* cells = r.member("cells")) {
    if (!cells->is_array()) return std::nullopt;
    for (const Value& c : *cells) {
      snapshot::CellularCell cell;
      std::string bandName;
      orv::json::Record cr(c, /*allowNull=*/true);
      cr.get("role", cell.role).get("rat", cell.rat).get("band", cell.band)
          .get("band_name", bandName).get("channel", cell.channel)
          .get("channel_type", cell.channelType).get("pci", cell.pci)
          .get("ul_bandwidth", cell.ulBandwidth).get("dl_bandwidth", cell.dlBandwidth)
          .get("scs", cell.scs);
      // Each cell is checked before the limit of four is applied, so a badly typed fifth cell
      // still voids the whole reply, although it would not have been kept.
      if (!cr.ok()) return std::nullopt;
      // A non-empty band_name takes the place of band; otherwise the band field stands.
      if (!bandName.empty()) cell.band = bandName;
      if (out.cells.size() < 4) out.cells.push_back(std::move(cell));
    }
  }
  // A missing "cells" is accepted and leaves the list empty, but an empty status discards the
  // reply even when cells were read.
  if (status.empty()) return std::nullopt;
  out.mode = normalizeNetworkMode(mode);
  out.status = std::move(status);
  return out;
}

std::optional<bool> parseSupportSwitch(std::string_view reply) {
  auto v = parseObject(reply);
  if (!v) return std::nullopt;
  auto it = v->find("supportSwitch");
  if (it == v->end()) return std::nullopt;
  return jsonBool(&*it);
}

std::string parseSimSlot(std::string_view reply) {
  std::string s = stringField(reply, {"slot", "sim_slot", "current_slot"});
  if (!s.empty()) return s;
  // Reached when the reply is no object or none of the three keys held usable text. A reply that
  // is just "2" in JSON quotes gives 2 here.
  auto v = orv::json::parse(reply);
  if (v && v->is_string()) return trimmed(v->get_ref<const std::string&>());
  return {};
}

std::string parseNetworkPrefer(std::string_view reply) {
  auto v = parseObject(reply);
  if (!v) return {};
  orv::json::Record r(*v);
  std::string prefer;
  r.get("prefer", prefer);
  const Value* np = r.member("network_prefer");
  // Types are checked before either source is used, so a network_prefer that is not an object
  // gives "" even when prefer has text.
  if (!r.ok() || (np && !np->is_object())) return {};
  if (!prefer.empty()) return prefer;
  if (!np) return {};
  std::string out;
  // The fixed label list sets the output order, whatever the order in the reply:
  // {"5G":"on","3G":0,"4G":1} gives "4G+5G". A flag that does not decode compares unequal to true
  // and is skipped like a false one.
  for (const char* label : {"2G", "3G", "4G", "5G"}) {
    auto it = np->find(label);
    if (it == np->end() || jsonBool(&*it) != true) continue;
    if (!out.empty()) out += '+';
    out += label;
  }
  return out;
}

std::vector<std::string> parseLockband(std::string_view reply) {
  auto v = parseObject(reply);
  if (!v) return {};
  orv::json::Record r(*v);
  std::string bandClass, lockBand, lte, nr, nrBand;
  r.get("band_class", bandClass).get("lock_band", lockBand).get("lte", lte)
      .get("nr", nr).get("NR_Band", nrBand);
  if (!r.ok()) return {};
  std::vector<std::string> out;
  // The four sources are added in a fixed order: class with lock_band, bands, lte, nr. Each adds
  // one entry at most, so the limit of four in addLock cuts nothing here. A class without a
  // lock_band adds nothing, as addLock skips blank values.
  if (!bandClass.empty() || !lockBand.empty()) addLock(out, bandClass, lockBand);
  if (const Value* bands = r.member("bands")) {
    if (bands->is_string()) {
      addLock(out, "", bands->get_ref<const std::string&>());
    } else if (bands->is_array() &&
               std::ranges::all_of(*bands, [](const Value& b) { return b.is_string(); })) {
      // An array becomes one entry: ["1","3"] gives "1,3". If one element is not a string the
      // whole array is passed over, while the other sources still count.
      std::string joined;
      for (const Value& b : *bands) {
        if (!joined.empty()) joined += ',';
        joined += b.get_ref<const std::string&>();
      }
      addLock(out, "", joined);
    }
  }
  addLock(out, "LTE", lte);
  // NR_Band stands in only when nr is blank. An nr of "unlock" is not blank, so it yields no entry
  // and NR_Band is not consulted.
  addLock(out, "NR", orv::text::trimSpace(nr).empty() ? nrBand : nr);
  return out;
}

}  // namespace orvd::collect
