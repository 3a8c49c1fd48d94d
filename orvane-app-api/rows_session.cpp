// Handlers of the session methods: info, login, refresh, logout, status,
// devices, revoke.
#include "call.h"
#include "daemonfwd/client.h"
#include "paths.h"
#include "session.h"

namespace orvapi {

namespace env = envelope;

namespace {

// Shared by login, refresh and logout: the service's value becomes the reply data, and its error
// is passed on unchanged.
env::Reply reply(const auth::Service::Data& d) {
  return d.ok() ? env::OK(d.value) : env::Err(*d.err);
}

}  // namespace

env::Reply rowInfo(Call& c) {
  Value data = hostinfo::Info(c.world.host).toJSON();
  data["features"] = Value::array(
      {"status", "actions", "devices", "mdns", "packages", "bandix", "config", "cron"});
  data["auth"] = Value::array({"password"});
  // False is reported when the shadow file was read and shows no root password; an unreadable file
  // reports true.
  data["password_set"] = rootPasswordSet(c.world.shadowPath);
  return env::OK(data);
}

env::Reply rowLogin(Call& c) {
  return reply(c.svc.Login(c.deadline, c.in.text("username"), c.in.text("password"),
                           c.in.text("device_name"), c.in.text("client_ip")));
}

env::Reply rowRefresh(Call& c) {
  return reply(c.svc.Refresh(c.in.text("device_id"), c.in.text("refresh_token")));
}

env::Reply rowLogout(Call& c) {
  return reply(c.svc.Logout(c.in.text("device_id"), c.in.text("refresh_token")));
}

env::Reply rowStatus(Call& c) {
  auto client = daemonfwd::Client::New(c.settings.DaemonURL, paths::kDaemonHTTPLimit);
  auto r = client.Status(c.deadline);
  // The client's own error travels as the detail, behind a fixed message.
  if (!r.ok())
    return env::Err(env::ED(env::kDataUnavailable, "daemon snapshot unavailable", *r.err));
  env::Reply data;
  // The body is moved into the reply as raw JSON without being parsed into a Value here, so r.body
  // must not be used after this line.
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
  // The calling device comes first and the one to revoke second; a returned value is the error, an
  // empty result means success.
  if (auto e = c.svc.Revoke(c.device.ID, c.in.text("device_id"))) return env::Err(*e);
  return env::OK();
}

}  // namespace orvapi
