// The login flow's bus sessions, each concern in a file of its own under
// session/: the credential check (credentials.cpp), the device's
// configuration session (config_session.cpp) and the session id kept for a
// device (device_sid.cpp); all bus calls go through bus::call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "auth/service.h"
#include "bus/bus.h"

namespace orvapi {

struct SessionEnv {
  bus::CallFn call = bus::defaultCall();
  std::string shadowPath;  // empty: /etc/shadow
  std::function<int64_t()> clock;  // wall clock when empty
};

// The session id of a `session login` reply, and its "expires" (s).
struct LoginReply {
  std::string sid;
  int64_t expires = 0;
};
std::optional<LoginReply> parseLoginReply(const std::string& out);

// Compact messages, keys in ascending order.
std::string loginMessage(const std::string& user, const std::string& password);
std::string configLoginMessage(const std::string& user, const std::string& password);
std::string destroyMessage(const std::string& sid);

std::optional<std::string> validateCredentials(const SessionEnv& env, auth::Deadline ctx,
                                               const std::string& user,
                                               const std::string& password);
auth::ConfigSession openConfigSession(const SessionEnv& env, auth::Deadline ctx,
                                      const std::string& user, const std::string& password);
std::optional<std::string> destroySession(const SessionEnv& env, auth::Deadline ctx,
                                          const std::string& sid);

// Whether the root account has a password; an unreadable shadow file is
// taken as yes.
bool rootPasswordSet(const std::string& shadowPath = "");

// The device's configuration session id while it has more than a minute
// left; empty otherwise (also when the state cannot be read).
std::string deviceConfigSID(const store::Store& st, const std::string& deviceID, int64_t now);

}  // namespace orvapi
