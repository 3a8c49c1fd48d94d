// The dispatcher: objects of the call, deadline, token gate, one handler.
#include <exception>

#include "call.h"
#include "paths.h"
#include "session.h"

namespace orvapi {

namespace env = envelope;

namespace {

auth::Service buildService(const Env& w, const config::Settings& s) {
  SessionEnv se{.call = w.bus, .shadowPath = w.shadowPath, .clock = w.clock};
  auth::Service svc = auth::New(
      store::Store{.Dir = w.stateDir.empty() ? paths::kStateDir : w.stateDir},
      ratelimit::Limiter::New(w.rateLimitPath.empty() ? paths::kRateLimitFile : w.rateLimitPath,
                              s.LoginFails, s.Lockout),
      s);
  svc.Clock = w.clock;
  svc.Validate = [se](auth::Deadline ctx, const std::string& u, const std::string& p) {
    return validateCredentials(se, ctx, u, p);
  };
  svc.OpenConfig = [se](auth::Deadline ctx, const std::string& u, const std::string& p) {
    return openConfigSession(se, ctx, u, p);
  };
  svc.CloseSession = [se](const std::string& sid) {
    return destroySession(se, std::nullopt, sid);
  };
  hostinfo::Paths hp = w.host;
  svc.Router = [hp] { return hostinfo::Info(hp); };
  return svc;
}

// Builds the whole Call before any check. The deadline is an absolute time fixed here, so whatever
// the token check spends is taken from the handler's share.
env::Reply dispatchUnguarded(const std::string& method, const Args& args, const Env& w) {
  config::Settings s = config::Load(w.run);
  const Method* m = findMethod(method);
  Call c{.world = w, .in = ArgReader(args), .settings = s, .svc = buildService(w, s),
         .deadline = auth::Clock::now() + callLimit(method, args), .device = {}};
  // A table row without a handler is answered like an unknown name.
  if (!m || !m->run) return env::Err(env::ED(env::kBadRequest, "unknown method", method));
  // Only this branch fills c.device; handlers of open methods see it default-constructed.
  if (m->gate == Gate::Token) {
    auto who = c.svc.Authenticate(c.in.text("access_token"));
    if (!who.ok()) return env::Err(*who.err);
    c.device = std::move(who.value);
  }
  return m->run(c);
}

}  // namespace

// Covers exceptions from loading settings and building the service as well as from the handler.
// Fatal signals do not unwind and are answered by onFault in main.cpp.
env::Reply dispatch(const std::string& method, const Args& args, const Env& w) {
  // Last resort: a fault that unwinds the call still gets a reply.
  try {
    return dispatchUnguarded(method, args, w);
  } catch (const std::exception& e) {
    return env::Err(env::ED(env::kInternal, "internal error", e.what()));
  } catch (...) {
    return env::Err(env::ED(env::kInternal, "internal error", "unknown fault"));
  }
}

}  // namespace orvapi
