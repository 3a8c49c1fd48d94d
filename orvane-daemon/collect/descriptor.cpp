// Service descriptor files: decoding and validation.
#include "collect/descriptor.h"

#include <algorithm>

#include <orv/json.h>
#include <orv/text.h>
#include <re2/re2.h>

namespace orvd::collect {

namespace {

// Accepts 1 to 32 bytes of lower-case ASCII letters, digits, '_' and '-': "wan_1" passes, "Wan"
// does not. Since '\0' is excluded, the id and extra name joined by it in the extra-value cache
// key cannot be confused with another pair.
bool validId(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool decodeProbe(const orv::json::Value& v, probeSpec& p) {
  orv::json::Record r(v, true);
  r.get("type", p.type)
      .get("name", p.name)
      .get("pattern", p.pattern)
      .get("path", p.path)
      .get("args", p.args)
      .get("regex", p.regex)
      .get("cache", p.cache);
  return r.ok();
}

}  // namespace

// RE2 would log a bad pattern by default; that is switched off because the null result already
// tells the caller.
std::shared_ptr<const re2::RE2> compilePattern(const std::string& pattern) {
  RE2::Options opt;
  opt.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, opt);
  if (!re->ok()) return nullptr;
  return re;
}

std::optional<svcDesc> decodeDescriptor(std::string_view text) {
  auto doc = orv::json::parse(text);
  if (!doc) return std::nullopt;
  svcDesc d;
  orv::json::Record r(*doc, true);
  r.get("id", d.id).get("title", d.title);
  if (!r.ok()) return std::nullopt;
  // An absent running probe is not a decoding failure: it stays unset here and validateDescriptor
  // turns it down with its own text.
  if (const auto* run = r.member("running")) {
    probeSpec p;
    if (!decodeProbe(*run, p)) return std::nullopt;
    d.running = std::move(p);
  }
  if (const auto* ex = r.member("extras")) {
    if (!ex->is_object()) return std::nullopt;
    for (const auto& [name, v] : ex->items()) {
      probeSpec p;
      // One undecodable extra rejects the whole descriptor, so a caller never gets a partly filled
      // one.
      if (!decodeProbe(v, p)) return std::nullopt;
      d.extras[name] = std::move(p);
    }
  }
  return d;
}

// Checks just the fields its type uses, so a pidof probe with an odd cache value still passes. For
// exec, `re` stays null when no pattern is given, and code that matches values has to allow for
// that.
std::optional<std::string> validateProbe(probeSpec& p) {
  if (p.type == "exec") {
    if (p.path.empty() || p.path[0] != '/') return "exec probe needs absolute path";
    if (!p.regex.empty()) {
      p.re = compilePattern(p.regex);
      if (!p.re) return "bad regex";
    }
    // Zero is allowed because it selects the default lifetime; the upper bound is one day in
    // seconds.
    if (p.cache < 0 || p.cache > 86400) return "bad cache";
    return std::nullopt;
  }
  if (p.type == "pidof") {
    // A bare name such as "dnsmasq" passes, while "/usr/sbin/dnsmasq" or a name followed by
    // arguments fails.
    if (p.pattern.empty() || p.pattern.find_first_of(" \t/") != std::string::npos)
      return "pidof probe needs bare process name";
    return std::nullopt;
  }
  if (p.type == "procd") {
    if (!validId(p.name)) return "procd probe needs valid name";
    return std::nullopt;
  }
  return "unknown probe type " + orv::text::quote(p.type);
}

std::optional<std::string> validateDescriptor(svcDesc& d) {
  if (!validId(d.id)) return "bad id";
  if (!d.running) return "missing running probe";
  if (auto err = validateProbe(*d.running)) return err;
  // The map iterates in name order, so with several faulty extras the alphabetically first one is
  // reported. The descriptor is taken by mutable reference because validateProbe stores compiled
  // patterns in it.
  for (auto& [name, p] : d.extras) {
    if (!validId(name)) return "bad extras key " + orv::text::quote(name);
    if (auto err = validateProbe(p)) return err;
  }
  return std::nullopt;
}

}  // namespace orvd::collect
