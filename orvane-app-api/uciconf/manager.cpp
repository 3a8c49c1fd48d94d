/*
 * Serves reads and staged changes of the router's UCI configuration, letting through just the
 * names that the registry lists. Reads resolve a section with the help of the `uci` command line,
 * fetch it over the bus without a session id and mask sensitive values. Changes first obtain the
 * device's session id, then check names and values, and only then call the bus with that id.
 * Write, Add and Delete merely stage; Apply puts staged changes into effect, Confirm or Rollback
 * settles a pending apply, and Revert drops what is staged for one config. Bus calls meet in
 * runUCI, which turns bus failures into envelope errors.
 */
#include "uciconf/manager.h"

#include <cstdlib>
#include <set>

#include <orv/text.h>

#include "audit/audit.h"
#include "paths.h"
#include "session.h"
#include "uciconf/validate.h"

namespace orvapi::uciconf {

namespace env = envelope;

namespace {

using Obj = Manager::Obj;

// Tells the user that the configuration session is unavailable and that a new login to the router
// restores it. requireSession uses it when there is no session id and runUCI when the bus denies
// permission, so both cases lead the client to the same remedy.
constexpr const char* kRelogin = "配置会话不可用，请重新登录路由器以启用配置功能";
constexpr size_t kBusDetailLimit = 120;  // bytes of a failed bus call's output
constexpr size_t kEchoLimit = 120;       // bytes of a client's text echoed in a detail
constexpr size_t kOutputCap = 4 << 20;   // bytes kept of one command's output

Obj failed(env::Error e) {
  Obj r;
  r.err = std::move(e);
  return r;
}

// Answer for names the registry does not list. The detail repeats text sent by the client, which
// can be long, so it is cut to kEchoLimit bytes.
Obj refused(const char* message, const std::string& detail) {
  return failed(env::ED(env::kForbiddenAction, message, orv::text::cut(detail, kEchoLimit)));
}

Obj done(Value v) {
  Obj r;
  r.value = std::move(v);
  return r;
}

bool nameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A UCI section name, or an "@type[N]" reference. Anything else can name no
// section, so it is refused before a command runs.
bool plausibleSection(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  // A plain name holds letters, digits and '_', so behind "config." it stays one segment of the
  // UCI path. A dot in it would turn the section into a section plus an option.
  if (s[0] != '@') {
    for (char c : s)
      if (!nameChar(c)) return false;
    return true;
  }
  size_t open = s.find('[');
  // '[' at position 2 or later leaves at least one type character after '@'. In "@rule[-1]" open
  // is 5, the type is "rule" and the index text is the 9 - 5 - 2 = 2 characters "-1". The closing
  // ']' is known to lie after '[', so the subtraction below cannot wrap around.
  if (open == std::string_view::npos || open < 2 || !s.ends_with(']')) return false;
  for (char c : s.substr(1, open - 1))
    if (!nameChar(c) && c != '-') return false;
  std::string_view idx = s.substr(open + 1, s.size() - open - 2);
  // UCI counts negative indexes from the end, so "@rule[-1]" is the last rule. One to five digits
  // must remain after the sign; "[]" and "[-]" are refused.
  if (idx.starts_with('-')) idx.remove_prefix(1);
  if (idx.empty() || idx.size() > 5) return false;
  for (char c : idx)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives null both for a value that is no object and for a missing key, so callers can probe a bus
// reply of unknown shape. The pointer refers into v and is good only as long as v is.
const Value* objectMember(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Strips quotes of either kind from both ends, unpaired or repeated ones too. It is applied to
// section types, not to option values, where a quote may belong to the text.
std::string trimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return std::string(s);
}

// Gathers names over the whole config because a change entry gives its section but not that
// section's type. An option that is sensitive in one section is therefore masked under that name
// throughout the config.
std::set<std::string> sensitiveOptions(const std::string& config) {
  std::set<std::string> out;
  if (const SectionMap* sections = lookupConfig(config))
    for (const auto& [key, spec] : *sections)
      for (const auto& [name, opt] : spec.Options)
        if (opt.Sensitive) out.insert(name);
  return out;
}

void maskList(Value& list, const std::set<std::string>& sensitive) {
  if (!list.is_array() || sensitive.empty()) return;
  for (auto& change : list) {
    // [op, section, option, value]
    if (!change.is_array() || change.size() < 4 || !change[2].is_string()) continue;
    if (!sensitive.contains(change[2].get<std::string>())) continue;
    // An empty string stays as it is, so a cleared option can be told from a set one. Other
    // values, lists included, are replaced: ["set", "wan", "password", "abc"] ends in kMasked.
    if (!change[3].is_string() || !change[3].get_ref<const std::string&>().empty())
      change[3] = kMasked;
  }
}

}  // namespace

void maskChanges(Value& reply, const std::string& config) {
  Value* changes = reply.is_object() && reply.contains("changes") ? &reply["changes"] : nullptr;
  if (!changes) return;
  // A plain list belongs to the config passed in. In the object form the key names the config, so
  // the sensitive names are looked up again for each key.
  if (changes->is_array()) {
    maskList(*changes, sensitiveOptions(config));
  } else if (changes->is_object()) {
    for (auto it = changes->begin(); it != changes->end(); ++it)
      maskList(it.value(), sensitiveOptions(it.key()));
  }
}

// An empty Bus or SessionID is tolerated and ends in a "no bus" failure or the login message. Run
// is called without such a test, so it must be set before a section's type or a config's sections
// are looked up.
Manager Manager::New(exec::RunFn run, bus::CallFn bus, SessionFn sessionID, exec::Deadline until) {
  Manager m;
  m.Run = std::move(run);
  m.Bus = std::move(bus);
  m.SessionID = std::move(sessionID);
  m.Until = until;
  return m;
}

// ---- commands ------------------------------------------------------------

Obj Manager::runUCI(const std::string& method, Value args) const {
  if (args.is_null()) args = Value::object();
  std::string message;
  if (!env::MarshalValue(args, message)) return failed(env::E(env::kInternal, "marshal failed"));
  bus::Result r = Bus ? Bus(Until, "uci", method, message) : bus::Result{.output = {}, .err = "no bus"};
  if (r.ok()) {
    // Output that does not parse still counts as success, with a null value, because the call
    // itself went through. Callers test the shape before they read from it.
    auto v = orv::json::parse(r.output);
    return done(v ? std::move(*v) : Value());
  }
  // The error line never holds the message (the session id, the values
  // written), so a value that happens to hold a status word cannot change
  // the answer.
  std::string text(orv::text::trimSpace(r.err));
  if (text.find("Permission denied") != std::string::npos)
    return failed(env::E(env::kDataUnavailable, kRelogin));
  if (text.find("Not found") != std::string::npos)
    return failed(env::ED(env::kBadRequest, "uci target not found", text));
  return failed(env::ED(env::kActionFailed, "uci call failed", orv::text::cut(text, kBusDetailLimit)));
}

// Sends no session id, so the call runs with this process's own rights. It serves only the reads;
// changes go through uciCallSID.
Obj Manager::uciCall(const std::string& method, Value args) const {
  return runUCI(method, std::move(args));
}

Obj Manager::uciCallSID(const std::string& sid, const std::string& method, Value args) const {
  if (args.is_null()) args = Value::object();
  // rpcd keeps staged changes per session, so Changes, Revert and Apply find what Write staged
  // only under the same id.
  args["ubus_rpc_session"] = sid;
  return runUCI(method, std::move(args));
}

// Fills sid and returns nullopt, or returns the error to pass on. The changing methods call it
// first, so a device without a session is told to log in before its names are checked.
std::optional<env::Error> Manager::requireSession(const std::string& device,
                                                  std::string& sid) const {
  sid = SessionID ? SessionID(device) : "";
  if (sid.empty()) return env::E(env::kDataUnavailable, kRelogin);
  return std::nullopt;
}

exec::RunOut Manager::uciCommand(const std::vector<std::string>& args) const {
  return Run(exec::within(Until, paths::kUciCommandLimit), "uci", args, kOutputCap);
}

// `uci get` on a section without an option prints the type: "firewall.@rule[0]" gives "rule". A
// failed run gives "", which lookupSection treats as an unknown type. The section goes into the
// argument as it is, so callers check plausibleSection beforehand.
std::string Manager::sectionType(const std::string& config, const std::string& section) const {
  exec::RunOut r = uciCommand({"-q", "get", config + "." + section});
  if (r.err) return "";
  return trimQuotes(orv::text::trimSpace(r.output));
}

std::vector<std::string> Manager::sectionNames(const std::string& config,
                                               const SectionMap& sections) const {
  std::vector<std::string> names;
  exec::RunOut r = uciCommand({"-q", "show", config});
  // A failed `uci show` yields no names, and readAll then returns an empty object instead of an
  // error.
  if (r.err) return names;
  std::set<std::string> seen;
  for (std::string_view raw : orv::text::split(r.output, '\n')) {
    std::string_view line = orv::text::trimSpace(raw);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Only "cfg.section=type" lines: on an option line the right side is a
    // value, and a value that happens to equal a registered type would
    // otherwise take an unregistered section (and fail the whole read).
    auto parts = orv::text::split(line.substr(0, eq), '.');
    if (parts.size() != 2 || parts[0] != config) continue;
    std::string name(parts[1]);
    std::string type = trimQuotes(line.substr(eq + 1));
    // "network.lan=interface" passes through the key "lan", while "network.loopback=interface"
    // matches neither a key nor an "@interface" entry and is dropped.
    if (seen.contains(name) || !lookupSection(sections, name, type)) continue;
    seen.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// ---- reads ---------------------------------------------------------------

Obj Manager::readSection(const std::string& config, const SectionMap& sections,
                         const std::string& section) const {
  if (!plausibleSection(section)) return refused("section not registered", section);
  const sectionSpec* spec = lookupSection(sections, section, sectionType(config, section));
  if (!spec) return refused("section not registered", section);
  auto got = uciCall("get", {{"config", config}, {"section", section}});
  if (!got.ok()) return got;
  Value out = Value::object();
  if (const Value* values = objectMember(got.value, "values"); values && values->is_object()) {
    // Walks the registered options and not the reply, so other fields that the bus returns do not
    // reach the client.
    for (const auto& [name, opt] : spec->Options) {
      auto it = values->find(name);
      if (it != values->end()) out[name] = maskIfSensitive(opt, *it);
    }
  }
  return done(std::move(out));
}

Obj Manager::readAll(const std::string& config, const SectionMap& sections) const {
  auto cfgs = uciCall("configs", Value::object());
  if (!cfgs.ok()) return cfgs;
  bool exists = false;
  if (const Value* list = objectMember(cfgs.value, "configs"); list && list->is_array())
    for (const auto& c : *list) exists = exists || (c.is_string() && c.get<std::string>() == config);
  Value out = Value::object();
  // A registered config may be absent on this device; that is an empty result, not an error.
  // Further down, one failing section fails the whole read, so the client gets no partial config.
  if (!exists) return done(std::move(out));
  for (const auto& name : sectionNames(config, sections)) {
    auto sec = readSection(config, sections, name);
    if (!sec.ok()) return sec;
    out[name] = std::move(sec.value);
  }
  return done(std::move(out));
}

Obj Manager::Read(const std::string& config, const std::string& section,
                  const std::string& option) const {
  const SectionMap* sections = lookupConfig(config);
  if (!sections) return refused("config not registered", config);
  // An empty section means the whole config, even if an option is given.
  if (section.empty()) return readAll(config, *sections);
  if (option.empty()) return readSection(config, *sections, section);
  const optionSpec* spec =
      plausibleSection(section) ? lookupOption(*sections, section, option) : nullptr;
  if (!spec) return refused("option not registered", section + "." + option);
  auto got = uciCall("get", {{"config", config}, {"section", section}, {"option", option}});
  if (!got.ok()) return got;
  Value v;
  if (const Value* value = objectMember(got.value, "value")) {
    // Flattens lists: [] becomes null, ["a"] becomes "a", and ["a", "b"] stays a list.
    if (value->is_array()) v = value->empty() ? Value() : value->size() == 1 ? (*value)[0] : *value;
    else v = *value;
  } else if (const Value* values = objectMember(got.value, "values")) {
    if (const Value* one = objectMember(*values, option.c_str())) v = *one;
  }
  return done(maskIfSensitive(*spec, v));
}

// ---- changes -------------------------------------------------------------

Obj Manager::Write(const std::string& device, const std::string& config,
                   const std::string& section, const std::string& option,
                   const Value& value) const {
  std::string sid;
  if (auto e = requireSession(device, sid)) return failed(*e);
  const SectionMap* sections = lookupConfig(config);
  if (!sections) return refused("config not registered", config);
  const optionSpec* spec =
      plausibleSection(section) ? lookupOption(*sections, section, option) : nullptr;
  if (!spec) return refused("option not registered", section + "." + option);
  // The normalised value is what gets staged, not the client's own form of it.
  auto norm = validateValue(*spec, value);
  if (!norm.ok()) return failed(*norm.err);
  Value values = Value::object();
  values[option] = std::move(norm.value);
  auto set = uciCallSID(sid, "set", {{"config", config}, {"section", section}, {"values", values}});
  if (!set.ok()) return set;
  audit::Logf("config write cfg=%s.%s.%s device=%s", config, section, option, device);
  // Answers with the masked list of staged changes. If fetching that list fails, the error is
  // returned although the write is already staged.
  return Changes(device, config);
}

Obj Manager::Changes(const std::string& device, const std::string& config) const {
  std::string sid;
  if (auto e = requireSession(device, sid)) return failed(*e);
  // Only registered configs are ever staged through this API.
  if (!lookupConfig(config)) return refused("config not registered", config);
  auto got = uciCallSID(sid, "changes", {{"config", config}});
  if (!got.ok()) return got;
  Value out = got.value.is_object() ? std::move(got.value) : Value::object();
  maskChanges(out, config);
  return done(std::move(out));
}

Obj Manager::Add(const std::string& device, const std::string& config,
                 const std::string& sectionType, const Value* values) const {
  std::string sid;
  if (auto e = requireSession(device, sid)) return failed(*e);
  const SectionMap* sections = lookupConfig(config);
  if (!sections) return refused("config not registered", config);
  const sectionSpec* spec = lookupSectionByType(*sections, sectionType);
  if (!spec) return refused("section type not registered", sectionType);
  if (!values || !values->is_object() || values->empty())
    return failed(env::E(env::kBadRequest, "empty values"));
  Value collected = Value::object();
  // Checks all entries before the bus call, so one bad option or value means that no section is
  // added.
  for (auto it = values->begin(); it != values->end(); ++it) {
    auto opt = spec->Options.find(it.key());
    if (opt == spec->Options.end())
      return refused("option not registered", sectionType + "." + it.key());
    auto norm = validateValue(opt->second, it.value());
    if (!norm.ok()) return failed(*norm.err);
    collected[it.key()] = std::move(norm.value);
  }
  // Reports the first required option that is absent: a firewall "forwarding" given only "src"
  // fails with "dest".
  for (const auto& [name, opt] : spec->Options)
    if (opt.Required && !collected.contains(name))
      return failed(env::ED(env::kBadRequest, "missing required option", name));
  auto added = uciCallSID(sid, "add", {{"config", config}, {"type", sectionType},
                                       {"values", collected}});
  if (!added.ok()) return added;
  std::string name;
  if (const Value* s = objectMember(added.value, "section"); s && s->is_string())
    name = s->get<std::string>();
  audit::Logf("config add cfg=%s type=%s section=%s device=%s", config, sectionType, name,
              device);
  Value out = Value::object();
  out["section"] = name;
  out["values"] = std::move(collected);
  return done(std::move(out));
}

Obj Manager::Delete(const std::string& device, const std::string& config,
                    const std::string& section) const {
  std::string sid;
  if (auto e = requireSession(device, sid)) return failed(*e);
  const SectionMap* sections = lookupConfig(config);
  if (!sections) return refused("config not registered", config);
  const sectionSpec* spec = nullptr;
  // An implausible name leaves spec null and meets the same refusal as a fixed section. "@rule[0]"
  // in firewall resolves to a deletable spec, while "lan" in network is found but fixed.
  if (plausibleSection(section))
    spec = lookupSection(*sections, section, this->sectionType(config, section));
  if (!spec || !spec->Deletable) return refused("section not deletable", section);
  auto del = uciCallSID(sid, "delete", {{"config", config}, {"section", section}});
  if (!del.ok()) return del;
  audit::Logf("config delete cfg=%s section=%s device=%s", config, section, device);
  Value out = Value::object();
  out["deleted"] = section;
  return done(std::move(out));
}

Obj Manager::Revert(const std::string& device, const std::string& config) const {
  std::string sid;
  if (auto e = requireSession(device, sid)) return failed(*e);
  if (!lookupConfig(config)) return refused("config not registered", config);
  auto r = uciCallSID(sid, "revert", {{"config", config}});
  if (!r.ok()) return r;
  audit::Logf("config revert cfg=%s device=%s", config, device);
  Value out = Value::object();
  out["reverted"] = config;
  return done(std::move(out));
}

Obj Manager::Apply(const std::string& device, int64_t timeout, bool rollback) const {
  std::string sid;
  if (auto e = requireSession(device, sid)) return failed(*e);
  // A timeout outside 1 to 600 is replaced, not clamped: 600 stays, 601 and 0 both become 90. The
  // value used is returned so the client knows how long it has.
  int64_t used = timeout >= 1 && timeout <= 600 ? timeout : 90;
  auto r = uciCallSID(sid, "apply", {{"rollback", rollback}, {"timeout", used}});
  if (!r.ok()) return r;
  audit::Logf("config apply device=%s rollback=%s timeout=%d", device,
              rollback ? "true" : "false", used);
  Value out = Value::object();
  out["applied"] = true;
  out["rollback"] = rollback;
  out["timeout"] = used;
  return done(std::move(out));
}

// The method name serves as both the bus method and the word in the audit line; resultKey is the
// field set to true in the answer.
Obj Manager::settle(const std::string& device, const char* method, const char* resultKey) const {
  std::string sid;
  if (auto e = requireSession(device, sid)) return failed(*e);
  auto r = uciCallSID(sid, method, Value::object());
  if (!r.ok()) return r;
  audit::Logf("config %s device=%s", method, device);
  Value out = Value::object();
  out[resultKey] = true;
  return done(std::move(out));
}

Obj Manager::Confirm(const std::string& device) const {
  return settle(device, "confirm", "confirmed");
}

Obj Manager::Rollback(const std::string& device) const {
  return settle(device, "rollback", "rolled_back");
}

}  // namespace orvapi::uciconf
