#include "ubusfwd/manager.h"

#include <orv/text.h>

#include "audit/audit.h"
#include "ubusfwd/patterns.h"
#include "paths.h"

namespace orvapi::ubusfwd {

namespace env = envelope;

namespace {

using std::chrono::milliseconds;

constexpr size_t kBadReplyBytes = 200;         // of an unreadable reply, in its detail

template <typename T>
Result<T> failure(env::Error e) {
  return {.value = {}, .err = std::move(e)};
}

void writeVal(orv::json::Writer& w, const Val& v) {
  switch (v.type) {
    case Val::Type::Text:
      w.value(v.text);
      break;
    case Val::Type::Number:
      // The app's digits as they are: leading zeros make invalid JSON.
      w.raw(v.text);
      break;
    case Val::Type::List:
      w.value(v.list);
      break;
    case Val::Type::Object:
      w.beginObject();
      for (const auto& [k, m] : v.object) {
        w.key(k);
        writeVal(w, m);
      }
      w.endObject();
      break;
  }
}

void writeMembers(orv::json::Writer& w, const Vals& vals) {
  w.beginObject();
  for (const auto& [k, v] : vals) {
    w.key(k);
    writeVal(w, v);
  }
  w.endObject();
}

// The upstream reply convention: {"ok": bool, "data": any, "error": any},
// every member optional.
struct UpstreamReply {
  std::optional<bool> ok;
  Value data;  // null when absent
  Value error;
  Value whole;
};

std::optional<UpstreamReply> decodeReply(const std::string& out) {
  auto v = orv::json::parse(out);
  if (!v || !v->is_object()) return std::nullopt;
  UpstreamReply r;
  if (auto it = v->find("ok"); it != v->end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    r.ok = it->get<bool>();
  }
  if (auto it = v->find("data"); it != v->end()) r.data = *it;
  if (auto it = v->find("error"); it != v->end()) r.error = *it;
  r.whole = std::move(*v);
  return r;
}

// The app's code for an upstream error object; the message, or "upstream
// error" without one.
env::Error mapUpstreamError(const Value& error) {
  std::string code, message;
  orv::json::Record rec(error);
  rec.get("code", code).get("message", message);
  if (!rec.ok()) code.clear(), message.clear();
  const char* mapped = code == env::kBadRequest        ? env::kBadRequest
                       : code == env::kDataUnavailable ? env::kDataUnavailable
                                                       : env::kActionFailed;
  return env::E(mapped, message.empty() ? "upstream error" : message);
}

int64_t msSince(orv::proc::Clock::time_point t0) {
  return std::chrono::duration_cast<milliseconds>(orv::proc::Clock::now() - t0).count();
}

}  // namespace

Result<std::optional<std::string>> buildPayload(const forwardEntry& e, const Vals& values) {
  if (e.payload == Payload::None) return {.value = std::nullopt, .err = std::nullopt};
  const std::string sectionKey = e.SectionKey.empty() ? kSectionArg : e.SectionKey;
  orv::json::Writer w;
  switch (e.payload) {
    case Payload::None:
      break;
    case Payload::Data:
      w.beginObject().key("data");
      writeMembers(w, values);
      w.endObject();
      break;
    case Payload::Plain: {
      Vals renamed;
      for (const auto& [k, v] : values) renamed.emplace(k == kSectionArg ? sectionKey : k, v);
      writeMembers(w, renamed);
      break;
    }
    case Payload::SectionParams: {
      Vals top, rest;
      for (const auto& [k, v] : values) {
        if (k == kSectionArg) top.emplace(sectionKey, v);
        else rest.emplace(k, v);
      }
      if (rest.size() == 1 && rest.contains("params")) {
        top.emplace("params", std::move(rest.at("params")));
      } else if (!rest.empty()) {
        Val params = Val::Of(Val::Type::Object);
        params.object = std::move(rest);
        top.emplace("params", std::move(params));
      }
      writeMembers(w, top);
      break;
    }
  }
  if (!w.ok()) return failure<std::optional<std::string>>(env::E(env::kInternal, "marshal failed"));
  return {.value = w.take(), .err = std::nullopt};
}

Result<Value> Manager::Execute(Deadline ctx, const std::string& action, const Args& args) const {
  const forwardEntry* e = findEntry(action);
  if (!e) return failure<Value>(env::ED(env::kForbiddenAction, "unknown action", action));

  auto vals = validate(*e, args);
  if (!vals.ok()) {
    audit::Logf("fwd action=%s fail reason=invalid", action);
    return failure<Value>(*vals.err);
  }
  auto payload = buildPayload(*e, vals.value);
  if (!payload.ok()) return failure<Value>(*payload.err);

  const auto t0 = orv::proc::Clock::now();
  bus::Result out = Bus ? Bus(within(ctx, paths::kForwardCallLimit), e->Object, e->Method,
                              payload.value.value_or(""))
                        : bus::Result{.output = {}, .err = "no bus"};
  const int64_t durMs = msSince(t0);

  // The error line never holds the message, which may hold a password, a
  // message text or a phone number.
  const std::string& shown = out.output;
  if (!out.ok()) {
    audit::Logf("fwd action=%s target=%s.%s fail dur_ms=%d reason=exec", action, e->Object,
                e->Method, durMs);
    return failure<Value>(env::ED(env::kDataUnavailable, "upstream unavailable",
                                  std::string(orv::text::trimSpace(out.err))));
  }

  auto reply = decodeReply(out.output);
  if (!reply) {
    audit::Logf("fwd action=%s fail dur_ms=%d reason=parse", action, durMs);
    return failure<Value>(env::ED(env::kActionFailed, "bad upstream response",
                                  orv::text::cut(shown, kBadReplyBytes)));
  }

  Value data;
  if (reply->ok == false) {
    env::Error err = mapUpstreamError(reply->error);
    audit::Logf("fwd action=%s target=%s.%s fail dur_ms=%d code=%s", action, e->Object,
                e->Method, durMs, err.Code);
    return failure<Value>(err);
  } else if (reply->ok == true) {
    data = reply->data;
  } else if (reply->error.is_string() && !reply->error.get_ref<const std::string&>().empty()) {
    audit::Logf("fwd action=%s target=%s.%s fail dur_ms=%d reason=upstream_error", action,
                e->Object, e->Method, durMs);
    return failure<Value>(env::E(env::kActionFailed, reply->error.get<std::string>()));
  } else {
    data = std::move(reply->whole);
  }

  audit::Logf("fwd action=%s target=%s.%s ok dur_ms=%d", action, e->Object, e->Method, durMs);
  Value result = Value::object();
  result["action"] = action;
  result["result"] = Value::object();
  result["result"]["data"] = std::move(data);
  return {.value = std::move(result), .err = std::nullopt};
}

std::vector<std::string> parseModemSections(std::string_view show) {
  std::vector<std::string> out;
  for (std::string_view line : orv::text::split(show, '\n')) {
    line = orv::text::trimSpace(line);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view type = line.substr(eq + 1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\'' || type.front() == '"'))
      type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\'' || type.back() == '"'))
      type.remove_suffix(1);
    if (type != "modem-device") continue;
    auto parts = orv::text::split(line.substr(0, eq), '.');
    if (parts.size() != 2 || parts[0] != "tarvex") continue;
    std::string name(parts[1]);
    if (RE2::PartialMatch(name, patterns::section())) out.push_back(std::move(name));
  }
  return out;
}

Result<std::vector<std::string>> uciModemSections(const orv::proc::Runner& run) {
  orv::proc::Options opt;
  opt.timeout = paths::kInventoryLimit;
  opt.capture = orv::proc::Capture::Stdout;
  opt.outputCap = exec::kRunOutputCap;
  auto r = run({"uci", "-q", "show", "tarvex"}, opt);
  if (!r.ok()) return failure<std::vector<std::string>>(env::E(env::kDataUnavailable, r.describe()));
  return {.value = parseModemSections(r.output), .err = std::nullopt};
}

Result<std::vector<std::string>> ubusTTYPorts(const bus::CallFn& call,
                                              const std::string& section) {
  using Ports = std::vector<std::string>;
  if (!RE2::PartialMatch(section, patterns::section()))
    return failure<Ports>(env::E(env::kBadRequest, "invalid section"));
  orv::json::Writer w;
  w.beginObject().key(kSectionArg).value(section).endObject();
  auto r = call(orv::proc::Clock::now() + paths::kInventoryLimit, "tarvex", "get_tty_ports",
              w.take());
  if (!r.ok()) return failure<Ports>(env::E(env::kDataUnavailable, r.err));
  Ports ports;
  auto v = orv::json::parse(r.output);
  bool decoded = false;
  if (v) {
    orv::json::Record rec(*v);
    rec.get("ports", ports);
    decoded = rec.ok();
  }
  if (!decoded) return failure<Ports>(env::E(env::kDataUnavailable, "bad ports payload"));
  Ports out;
  for (auto& p : ports)
    if (RE2::PartialMatch(p, patterns::devPath())) out.push_back(std::move(p));
  return {.value = std::move(out), .err = std::nullopt};
}

Manager New(orv::proc::Runner run, bus::CallFn call) {
  Manager m;
  m.Bus = call;
  m.ModemSections = [run] { return uciModemSections(run); };
  m.TTYPorts = [call](const std::string& section) { return ubusTTYPorts(call, section); };
  return m;
}

}  // namespace orvapi::ubusfwd
