// The device's configuration session: a `session login` with the
// configuration timeout at device login, a `session destroy` at logout.
#include <ctime>

#include <orv/json.h>

#include "paths.h"
#include "session.h"

namespace orvapi {

namespace {

int64_t wallNow(const SessionEnv& env) {
  return env.clock ? env.clock() : static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

std::optional<LoginReply> parseLoginReply(const std::string& out) {
  auto v = orv::json::parse(out);
  if (!v) return std::nullopt;
  LoginReply r;
  orv::json::Record rec(*v);
  rec.get("ubus_rpc_session", r.sid).get("expires", r.expires);
  if (!rec.ok() || r.sid.empty()) return std::nullopt;
  return r;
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

auth::ConfigSession openConfigSession(const SessionEnv& env, auth::Deadline ctx,
                                      const std::string& user, const std::string& password) {
  auth::ConfigSession cs;
  auto r = env.call(ctx, "session", "login", configLoginMessage(user, password));
  if (!r.ok()) {
    cs.err = r.err;
    return cs;
  }
  auto reply = parseLoginReply(r.output);
  if (!reply) {
    cs.err = "config session rejected";
    return cs;
  }
  cs.sid = reply->sid;
  cs.expires = wallNow(env) + reply->expires;
  return cs;
}

std::optional<std::string> destroySession(const SessionEnv& env, auth::Deadline ctx,
                                          const std::string& sid) {
  if (sid.empty()) return std::nullopt;
  if (!ctx) ctx = auth::Clock::now() + paths::kSessionDestroyLimit;
  auto r = env.call(ctx, "session", "destroy", destroyMessage(sid));
  if (!r.ok()) return r.err;
  return std::nullopt;
}

}  // namespace orvapi
