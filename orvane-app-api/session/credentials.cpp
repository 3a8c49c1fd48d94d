// The router credential check: a `session login` on the bus whose session
// is ended at once.
#include <orv/fsx.h>
#include <orv/json.h>

#include "auth/rights.h"
#include "auth/shadow.h"
#include "paths.h"
#include "session.h"

namespace orvapi {

std::string loginMessage(const std::string& user, const std::string& password) {
  orv::json::Writer w;
  w.beginObject().key("password").value(password).key("username").value(user).endObject();
  return w.take();
}

bool rootPasswordSet(const std::string& shadowPath) {
  std::string text;
  if (!orv::fsx::readFile(shadowPath.empty() ? paths::kShadow : shadowPath, text)) return true;
  return auth::RootPasswordSet(text);
}

std::optional<std::string> validateCredentials(const SessionEnv& env, auth::Deadline ctx,
                                               const std::string& user,
                                               const std::string& password) {
  if (user.empty() || password.empty()) return "empty credentials";
  if (!rootPasswordSet(env.shadowPath)) return "router password not set";
  auto r = env.call(ctx, "session", "login", loginMessage(user, password));
  if (r.timedOut) return std::string(auth::kNoVerdict) + ": " + r.err;
  if (!r.ok()) return r.err;
  auto reply = parseLoginReply(r.output);
  if (!reply) return "login rejected";
  std::string why;
  auto full = auth::FullRights(
      [&](const std::string& method, const std::string& message) -> std::optional<std::string> {
        auto a = env.call(ctx, "session", method, message);
        if (!a.ok()) return std::nullopt;
        return a.output;
      },
      reply->sid, &why);
  // Only the check was wanted: end the session it opened at once.
  env.call(ctx, "session", "destroy", destroyMessage(reply->sid));
  if (!full) return std::string(auth::kNoVerdict) + ": " + why;
  if (!*full) return auth::kNotFullRights;
  return std::nullopt;
}

}  // namespace orvapi
