// The argument rules: every given argument known, the modem section first,
// each value checked by its kind.
#include <algorithm>
#include <cmath>

#include <orv/text.h>

#include "ubusfwd/manager.h"
#include "ubusfwd/patterns.h"

namespace orvapi::ubusfwd {

namespace env = envelope;

namespace {

constexpr size_t kDetailValueBytes = 60;

// PartialMatch is satisfied by a match anywhere in the string, so a pattern meant to cover the
// whole value has to carry its own anchors.
bool matches(const RE2& re, const std::string& s) { return RE2::PartialMatch(s, re); }

// Kinds whose values must never show in a reply: a password, a message
// text, a phone number, and a params object that holds one of them.
bool secret(const field& f) {
  switch (f.kind) {
    case Kind::Password:
    case Kind::Text:
    case Kind::Phone:
      return true;
    case Kind::Params:
      // One secret member makes the whole object secret, because the detail would otherwise show
      // the object's full JSON text.
      return std::any_of(f.sub.begin(), f.sub.end(),
                         [](const auto& kv) { return secret(kv.second); });
    default:
      return false;
  }
}

// "name: value" with the value cut to 60 bytes, or the name alone for a
// secret.
std::string detailOf(const std::string& name, const field& f, const std::string& value) {
  if (secret(f)) return name;
  return name + ": " + orv::text::cut(value, kDetailValueBytes);
}

Result<Val> bad(const std::string& message, const std::string& name, const field& f,
                const std::string& value) {
  return {.value = {}, .err = env::ED(env::kBadRequest, message, detailOf(name, f, value))};
}

// For errors that must not go through detailOf, such as those with no detail or with a detail
// chosen by the caller.
Result<Val> fail(env::Error e) { return {.value = {}, .err = std::move(e)}; }
Result<Val> ok(Val v) { return {.value = std::move(v), .err = std::nullopt}; }

// Code points of valid UTF-8 (the arguments come from a JSON decoder, so
// they always are): every byte that does not continue a character.
size_t codePoints(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Control characters are single bytes in UTF-8, so a byte test finds them.
bool hasControl(const std::string& s, bool allowLineBreaks, bool denyDel) {
  // Reading the bytes as unsigned keeps those from 0x80 up out of the control range; as signed
  // values they would be negative and look like control characters. A carriage return is refused
  // even when line breaks are allowed.
  for (unsigned char c : s) {
    if (c == 0x7F && denyDel) return true;
    if (c >= 0x20) continue;
    if (allowLineBreaks && (c == '\n' || c == '\t')) continue;
    return true;
  }
  return false;
}

// The value of `s` when it is at most `max`; nullopt when it is larger,
// however many digits it has.
std::optional<uint64_t> decimalUpTo(const std::string& s, uint64_t max) {
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v never overflows. With max 300, "305" reaches v = 30 and d =
    // 5, and 30 > (300 - 5) / 10 = 29 refuses it, while "300" passes because 30 is not above 30.
    // The d > max test comes first because max - d would otherwise wrap around.
    if (d > max || v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A path of /dev that stays in /dev: no "." or ".." component.
bool plainDevPath(const std::string& p) {
  size_t start = 0;
  // Runs up to and including p.size() so that the part after the last slash is checked as well:
  // "/dev/.." splits into "", "dev" and "..". Dots inside a longer name are left alone.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view part(p.data() + start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool labelChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == ',';
}

// A params member's value as text: a string unchanged, a number as written
// by the JSON writer; nullopt for any other type.
std::optional<std::string> paramText(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    std::string out;
    orv::json::appendDouble(out, v.get<double>());
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Checks one value and returns it in the form the payload needs. modemSection is the section
// already accepted for this call, or "" if there is none. Params members come back through this
// function, so they follow the same rules as top-level arguments.
Result<Val> Manager::validateValue(const std::string& name, const field& f,
                                   const std::string& value,
                                   const std::string& modemSection) const {
  switch (f.kind) {
    case Kind::MAC: {
      if (!matches(patterns::mac(), value)) return bad("invalid mac", name, f, value);
      // Lowercased, so the payload has one spelling whatever case the app used.
      return ok(Val::Text(orv::text::lowerASCII(value)));
    }
    case Kind::Uint: {
      if (!matches(patterns::uint(), value)) return bad("invalid integer", name, f, value);
      auto v = decimalUpTo(value, f.max);
      // An empty v means above the maximum, so both ends of the range give the same error.
      if (!v || *v < f.min) return bad("out of range", name, f, value);
      return ok(Val::Number(value));
    }
    case Kind::Hostname:
      // An empty hostname is accepted without consulting the pattern.
      if (!value.empty() && !matches(patterns::hostname(), value))
        return bad("invalid hostname", name, f, value);
      return ok(Val::Text(value));
    case Kind::ModemSection: {
      // The shape is checked first, so a malformed name does not cost an inventory lookup.
      if (!matches(patterns::section(), value))
        return bad("invalid config_section", name, f, value);
      Result<std::vector<std::string>> known;
      if (ModemSections) known = ModemSections();
      // With no lookup function, a failed lookup or an empty list, the section cannot be confirmed
      // and the call is refused. The port check below is more lenient.
      if (!ModemSections || !known.ok() || known.value.empty())
        return fail(env::E(env::kDataUnavailable, "tarvex unavailable"));
      if (std::find(known.value.begin(), known.value.end(), value) == known.value.end())
        return bad("unknown modem section", name, f, value);
      return ok(Val::Text(value));
    }
    case Kind::Enum:
      if (std::find(f.allowed.begin(), f.allowed.end(), value) == f.allowed.end())
        return bad("value not allowed", name, f, value);
      return ok(Val::Text(value));
    case Kind::Label: {
      // An unset maxLen means 16 and nothing goes above 64: 0 gives 16, 20 stays 20, 100 gives 64.
      // Counting bytes is enough because labelChar accepts ASCII only.
      size_t max = std::min<size_t>(f.maxLen > 0 ? static_cast<size_t>(f.maxLen) : 16, 64);
      if (value.empty() || value.size() > max ||
          !std::all_of(value.begin(), value.end(),
                       [](char c) { return labelChar(static_cast<unsigned char>(c)); }))
        return bad("invalid value", name, f, value);
      return ok(Val::Text(value));
    }
    case Kind::ATCommand:
      if (!matches(patterns::atCommand(), value)) return bad("invalid AT command", name, f, value);
      return ok(Val::Text(value));
    case Kind::TTYPort: {
      if (!matches(patterns::devPath(), value) || !plainDevPath(value))
        return bad("invalid port", name, f, value);
      // The port list belongs to a modem, so this needs a section that has already been validated;
      // without one, only the path's shape is checked.
      if (!modemSection.empty() && TTYPorts) {
        // The service's own list is the authority; without one the path
        // goes ahead.
        auto ports = TTYPorts(modemSection);
        if (ports.ok() && !ports.value.empty() &&
            std::find(ports.value.begin(), ports.value.end(), value) == ports.value.end())
          return bad("port not available on this modem", name, f, value);
      }
      return ok(Val::Text(value));
    }
    case Kind::Phone:
      if (!matches(patterns::phone(), value)) return bad("invalid phone number", name, f, value);
      return ok(Val::Text(value));
    case Kind::Text: {
      // An unset or too large maxLen falls back to 480: 0 and 1000 both give 480, while 160 stays
      // 160. The limit counts characters, not bytes.
      size_t max = f.maxLen <= 0 || f.maxLen > 480 ? 480 : static_cast<size_t>(f.maxLen);
      if (value.empty() || codePoints(value) > max || hasControl(value, true, false))
        return bad("invalid text", name, f, value);
      return ok(Val::Text(value));
    }
    case Kind::Password: {
      size_t max = f.maxLen <= 0 || f.maxLen > 128 ? 128 : static_cast<size_t>(f.maxLen);
      // Stricter than Text: line breaks, tabs and DEL are refused as well.
      if (value.empty() || codePoints(value) > max || hasControl(value, false, true))
        return fail(env::ED(env::kBadRequest, "invalid password", name));
      return ok(Val::Text(value));
    }
    case Kind::Digits: {
      // Without a minLen the length must be exactly maxLen: with maxLen 15, 14 digits are refused.
      // With minLen 4 and maxLen 8, lengths 4 to 8 pass.
      size_t lo = static_cast<size_t>(f.minLen > 0 ? f.minLen : f.maxLen);
      if (value.size() < lo || value.size() > static_cast<size_t>(f.maxLen))
        return bad("invalid length", name, f, value);
      if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return bad("invalid digits", name, f, value);
      // Returned as text, not as a number, so leading zeros survive.
      return ok(Val::Text(value));
    }
    case Kind::IndexList:
      if (!matches(patterns::indexList(), value)) return bad("invalid index list", name, f, value);
      return ok(Val::Text(value));
    case Kind::Params: {
      auto obj = orv::json::parse(value);
      if (!obj || !obj->is_object() || obj->empty())
        return bad("invalid params object", name, f, value);
      // All keys are checked before any value, so an unknown key is reported even if another
      // member's value is also bad, and no lookup runs for such an object.
      for (auto it = obj->begin(); it != obj->end(); ++it)
        if (!f.sub.contains(it.key()))
          return fail(env::ED(env::kForbiddenAction, "unknown params key", it.key()));
      Val out = Val::Of(Val::Type::Object);
      for (auto it = obj->begin(); it != obj->end(); ++it) {
        auto text = paramText(it.value());
        // The whole text, uncut: it is what the app sent as this argument.
        if (!text)
          return fail(env::ED(env::kBadRequest, "invalid params value",
                              secret(f) ? name : name + ": " + value));
        // The section is passed on, so a port inside the object is checked against the modem's
        // list too. An error from here names the member, not the outer argument.
        auto v = validateValue(it.key(), f.sub.at(it.key()), *text, modemSection);
        if (!v.ok()) return v;
        out.object.emplace(it.key(), std::move(v.value));
      }
      return ok(std::move(out));
    }
    case Kind::ParamsList: {
      auto arr = orv::json::parse(value);
      // Between 1 and 8 items, all strings. The type check has to come first, because the loop
      // below takes each item as a string reference.
      if (!arr || !arr->is_array() || arr->empty() || arr->size() > 8 ||
          !std::all_of(arr->begin(), arr->end(), [](const Value& v) { return v.is_string(); }))
        return bad("invalid params array", name, f, value);
      Val out = Val::Of(Val::Type::List);
      for (const auto& item : *arr) {
        const auto& s = item.get_ref<const std::string&>();
        if (std::find(f.allowed.begin(), f.allowed.end(), s) == f.allowed.end())
          return bad("value not allowed", name, f, s);
        // Order and repeated items are kept as sent.
        out.list.push_back(s);
      }
      return ok(std::move(out));
    }
    case Kind::InitScript:
      // The ".." test is separate from the pattern and refuses the sequence anywhere in the name.
      if (!matches(patterns::initScript(), value) || value.find("..") != std::string::npos)
        return bad("invalid init script name", name, f, value);
      return ok(Val::Text(value));
  }
  // Reached only if kind holds a value that no case above handles.
  return fail(env::E(env::kInternal, "unhandled kind"));
}

// Stops at the first problem, so the app gets one error per call and no partial set of values.
Result<Vals> Manager::validate(const forwardEntry& e, const Args& args) const {
  auto failed = [](env::Error err) { return Result<Vals>{.value = {}, .err = std::move(err)}; };
  // Unknown names are refused before any value is looked at, and so before any inventory lookup.
  for (const auto& [name, _] : args)
    if (!e.Fields.contains(name))
      return failed(env::ED(env::kForbiddenAction, "unknown argument", name));

  Vals out;
  std::string section;
  // The section is handled ahead of the other fields because a port argument needs it, wherever it
  // stands in Fields. It is required whenever the entry has it; the optional flag is not
  // consulted.
  if (auto sf = e.Fields.find(kSectionArg); sf != e.Fields.end()) {
    auto given = args.find(kSectionArg);
    if (given == args.end())
      return failed(env::ED(env::kBadRequest, "missing argument", kSectionArg));
    auto v = validateValue(kSectionArg, sf->second, given->second, "");
    if (!v.ok()) return failed(*v.err);
    // Copied before the next line moves the value into out.
    section = v.value.text;
    out.emplace(kSectionArg, std::move(v.value));
  }
  for (const auto& [name, f] : e.Fields) {
    if (name == kSectionArg) continue;
    auto given = args.find(name);
    if (given == args.end()) {
      // An omitted optional argument leaves no entry in out, so no default is filled in here.
      if (f.optional) continue;
      return failed(env::ED(env::kBadRequest, "missing argument", name));
    }
    auto v = validateValue(name, f, given->second, section);
    if (!v.ok()) return failed(*v.err);
    out.emplace(name, std::move(v.value));
  }
  return {.value = std::move(out), .err = std::nullopt};
}

}  // namespace orvapi::ubusfwd
