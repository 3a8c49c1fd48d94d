#include "session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <orv/fsx.h>
#include <orv/json.h>
#include <orv/text.h>

#include "auth/rights.h"
#include "auth/shadow.h"
#include "paths.h"

namespace orvapi {

namespace {

orv::proc::Options optionsFor(auth::Deadline ctx) {
  orv::proc::Options opt;
  opt.capture = orv::proc::Capture::Stdout;
  opt.deadline = ctx;
  return opt;
}

// The session id of a login reply, and its "expires".
struct LoginReply {
  std::string sid;
  int64_t expires = 0;
};

std::optional<LoginReply> parseLoginReply(const std::string& out) {
  auto v = orv::json::parse(out);
  if (!v) return std::nullopt;
  LoginReply r;
  orv::json::Record rec(*v);
  // The expiry is a duration in seconds, not a point in time; openConfigSession converts it. Valid
  // JSON without a session id still counts as no login.
  rec.get("ubus_rpc_session", r.sid).get("expires", r.expires);
  if (!rec.ok() || r.sid.empty()) return std::nullopt;
  return r;
}

int64_t wallNow(const SessionEnv& env) {
  return env.clock ? env.clock() : static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

std::string ubusPath(const char* pathEnv, const std::vector<std::string>& fallbackDirs) {
  return orv::proc::lookPath("ubus", pathEnv ? pathEnv : "", fallbackDirs).value_or("ubus");
}

std::string ubusPath() {
  // The fallback list is built once, but PATH is read again on each call.
  static const std::vector<std::string> fallbacks(std::begin(paths::kUbusFallbacks),
                                                  std::end(paths::kUbusFallbacks));
  return ubusPath(std::getenv("PATH"), fallbacks);
}

std::vector<std::string> ubusCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ubusPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string loginMessage(const std::string& user, const std::string& password) {
  orv::json::Writer w;
  w.beginObject().key("password").value(password).key("username").value(user).endObject();
  return w.take();
}

std::string configLoginMessage(const std::string& user, const std::string& password) {
  orv::json::Writer w;
  w.beginObject()
      .key("password").value(password)
      .key("timeout").value(paths::kConfigSessionTimeout)
      .key("username").value(user)
      .endObject();
  return w.take();
}

std::string destroyMessage(const std::string& sid) {
  orv::json::Writer w;
  w.beginObject().key("ubus_rpc_session").value(sid).endObject();
  return w.take();
}

bool rootPasswordSet(const std::string& shadowPath) {
  std::string text;
  // Answering yes here lets validateCredentials go on and leave the decision to the ubus login.
  if (!orv::fsx::readFile(shadowPath.empty() ? paths::kShadow : shadowPath, text)) return true;
  return auth::RootPasswordSet(text);
}

std::optional<std::string> validateCredentials(const SessionEnv& env, auth::Deadline ctx,
                                               const std::string& user,
                                               const std::string& password) {
  if (user.empty() || password.empty()) return "empty credentials";
  if (!rootPasswordSet(env.shadowPath)) return "router password not set";
  auto r = env.run(ubusCommand({"call", "session", "login", loginMessage(user, password)}),
                   optionsFor(ctx));
  if (r.outcome == orv::proc::Outcome::TimedOut)
    return std::string(auth::kNoVerdict) + ": " + r.describe();
  if (!r.ok()) return r.describe();
  auto reply = parseLoginReply(r.output);
  if (!reply) return "login rejected";
  std::string why;
  auto full = auth::FullRights(
      [&](const std::string& method, const std::string& message) -> std::optional<std::string> {
        auto a = env.run(ubusCommand({"call", "session", method, message}), optionsFor(ctx));
        if (!a.ok()) return std::nullopt;
        return a.output;
      },
      reply->sid, &why);
  // Only the check was wanted: end the session it opened at once.
  auto opt = optionsFor(ctx);
  opt.capture = orv::proc::Capture::Stdout;
  env.run(ubusCommand({"call", "session", "destroy", destroyMessage(reply->sid)}), opt);
  if (!full) return std::string(auth::kNoVerdict) + ": " + why;
  if (!*full) return auth::kNotFullRights;
  return std::nullopt;
}

auth::ConfigSession openConfigSession(const SessionEnv& env, auth::Deadline ctx,
                                      const std::string& user, const std::string& password) {
  auth::ConfigSession cs;
  auto r = env.run(
      ubusCommand({"call", "session", "login", configLoginMessage(user, password)}),
      optionsFor(ctx));
  if (!r.ok()) {
    cs.err = r.describe();
    return cs;
  }
  auto reply = parseLoginReply(r.output);
  if (!reply) {
    cs.err = "config session rejected";
    return cs;
  }
  cs.sid = reply->sid;
  // Makes the duration absolute, in Unix seconds: a clock of 1000 and an expiry of 300 give 1300.
  cs.expires = wallNow(env) + reply->expires;
  return cs;
}

std::optional<std::string> destroySession(const SessionEnv& env, auth::Deadline ctx,
                                          const std::string& sid) {
  // Having no session to end counts as success, so callers need not test for it.
  if (sid.empty()) return std::nullopt;
  auto opt = optionsFor(ctx);
  // Without a caller's deadline nothing else set here would limit the run.
  if (!ctx) opt.timeout = paths::kSessionDestroyLimit;
  auto r = env.run(ubusCommand({"call", "session", "destroy", destroyMessage(sid)}), opt);
  if (!r.ok()) return r.describe();
  return std::nullopt;
}

std::string deviceConfigSID(const store::Store& st, const std::string& deviceID, int64_t now) {
  auto loaded = st.Load();
  if (!loaded.ok()) return "";
  for (const auto& d : loaded.value) {
    if (d.ID != deviceID) continue;
    if (d.ConfigSID.empty()) return "";
    // The margin keeps a caller from starting work with an id about to lapse: with an expiry of
    // 1000 and a margin of 60, 939 still passes and 940 does not. An expiry of 0 skips the test
    // and the id is returned.
    if (d.ConfigSIDExp > 0 && now >= d.ConfigSIDExp - paths::kConfigSessionMargin) return "";
    return d.ConfigSID;
  }
  return "";
}

}  // namespace orvapi
