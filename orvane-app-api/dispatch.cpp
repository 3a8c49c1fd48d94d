// The dispatcher: objects of the call, deadline, token gate, one row.
#include <ctime>
#include <exception>
#include <string_view>

#include "auth/service.h"
#include "config/settings.h"
#include "daemonfwd/client.h"
#include "entry.h"
#include "paths.h"
#include "session.h"

namespace orvapi {

namespace env = envelope;

namespace {

struct Call {
  const Env& world;
  const Args& args;
  config::Settings settings;
  auth::Service svc;
  auth::Clock::time_point deadline;
  store::Device device;  // the caller, for protected rows
};

using RowFn = env::Reply (*)(Call&);

struct Row {
  const char* method;
  bool protectedRow;
  RowFn run;
};

env::Reply reply(const auth::Service::Data& d) {
  return d.ok() ? env::OK(d.value) : env::Err(*d.err);
}

env::Reply rowInfo(Call& c) {
  Value data = hostinfo::Info(c.world.host).toJSON();
  data["features"] = Value::array(
      {"status", "actions", "devices", "mdns", "packages", "bandix", "config", "cron"});
  data["auth"] = Value::array({"password"});
  data["password_set"] = rootPasswordSet(c.world.shadowPath);
  return env::OK(data);
}

env::Reply rowLogin(Call& c) {
  return reply(c.svc.Login(c.deadline, textArg(c.args, "username"), textArg(c.args, "password"),
                           textArg(c.args, "device_name"), textArg(c.args, "client_ip")));
}

env::Reply rowRefresh(Call& c) {
  return reply(c.svc.Refresh(textArg(c.args, "device_id"), textArg(c.args, "refresh_token")));
}

env::Reply rowLogout(Call& c) {
  return reply(c.svc.Logout(textArg(c.args, "device_id"), textArg(c.args, "refresh_token")));
}

env::Reply rowStatus(Call& c) {
  auto client = daemonfwd::Client::New(c.settings.DaemonURL, paths::kDaemonHTTPLimit);
  auto r = client.Status(c.deadline);
  if (!r.ok())
    return env::Err(env::ED(env::kDataUnavailable, "daemon snapshot unavailable", *r.err));
  env::Reply data;
  data["snapshot"] = env::RawJSON{std::move(r.body)};
  return env::OK(std::move(data));
}

env::Reply rowDevices(Call& c) {
  auto d = c.svc.ListDevices(c.device.ID);
  if (!d.ok()) return env::Err(*d.err);
  Value data = Value::object();
  data["devices"] = std::move(d.value);
  return env::OK(data);
}

env::Reply rowRevoke(Call& c) {
  if (auto e = c.svc.Revoke(c.device.ID, textArg(c.args, "device_id"))) return env::Err(*e);
  return env::OK();
}

const Row kRows[] = {
    {"info", false, rowInfo},       {"login", false, rowLogin},
    {"refresh", false, rowRefresh}, {"logout", false, rowLogout},
    {"status", true, rowStatus},    {"devices", true, rowDevices},
    {"revoke", true, rowRevoke},
};

const Row* findRow(const std::string& method) {
  for (const auto& r : kRows)
    if (method == r.method) return &r;
  return nullptr;
}

auth::Service buildService(const Env& w, const config::Settings& s) {
  SessionEnv se{.run = w.run, .shadowPath = w.shadowPath, .clock = w.clock};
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

env::Reply dispatchUnguarded(const std::string& method, const Args& args, const Env& w) {
  config::Settings s = config::Load(w.run);
  Call c{.world = w, .args = args, .settings = s, .svc = buildService(w, s),
         .deadline = auth::Clock::now() + callLimit(method, args), .device = {}};
  const Row* row = findRow(method);
  if (!row) return env::Err(env::ED(env::kBadRequest, "unknown method", method));
  if (row->protectedRow) {
    auto who = c.svc.Authenticate(textArg(args, "access_token"));
    if (!who.ok()) return env::Err(*who.err);
    c.device = std::move(who.value);
  }
  return row->run(c);
}

}  // namespace

std::chrono::seconds callLimit(const std::string& method, const Args& args) {
  if (method == "action" && textArg(args, "action").starts_with("packages."))
    return paths::kPackageActionLimit;
  if (method == "packages") return paths::kPackagesLimit;
  return paths::kCallLimit;
}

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
