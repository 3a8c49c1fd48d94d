// Router credential check and the configuration bus sessions, through
// `ubus call session login|destroy` (one run each, never a shell).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <orv/proc.h>

#include "auth/service.h"

namespace orvapi {

struct SessionEnv {
  orv::proc::Runner run = orv::proc::defaultRunner();
  std::string shadowPath;  // empty: /etc/shadow
  std::function<int64_t()> clock;  // wall clock when empty
};

// The first executable file `name` in the directories of a PATH value;
// empty when there is none.
std::string findOnPath(const std::string& name, const char* pathEnv);
// "ubus" from PATH, else the first existing fallback, else the bare name.
std::string ubusPath();
// The same search over a given PATH value and fallback list.
std::string ubusPath(const char* pathEnv, const std::vector<std::string>& fallbacks);
// The argument vector of one ubus run with a JSON message.
std::vector<std::string> ubusCommand(const std::vector<std::string>& args);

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
