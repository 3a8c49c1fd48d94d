// Who may use the app API: login with the router's credentials, rotating
// refresh tokens with reuse detection, the access-token gate, the device
// list, revocation and logout. All state lives in the device store and the
// limiter file; the service keeps nothing between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "envelope/envelope.h"
#include "hostinfo/info.h"
#include "ratelimit/limiter.h"
#include "store/retention.h"
#include "store/store.h"
#include "paths.h"

namespace orvapi::auth {

using Clock = std::chrono::steady_clock;
// The calling method's deadline, when it has one.
using Deadline = std::optional<Clock::time_point>;

struct ConfigSession {
  std::string sid;
  int64_t expires = 0;  // Unix s
  std::optional<std::string> err;
};

// A credential check's error that begins with this reached no verdict (the
// bus timed out or did not answer): the login is refused, but it is no wrong
// guess, and it clears no earlier ones.
inline constexpr std::string_view kNoVerdict = "no verdict";

// nullopt when the router accepts the credentials of an account with full
// rights; kNotFullRights for the right password of any other account.
using CredentialCheck =
    std::function<std::optional<std::string>(Deadline, const std::string&, const std::string&)>;
using SessionOpener =
    std::function<ConfigSession(Deadline, const std::string&, const std::string&)>;
using SessionCloser = std::function<std::optional<std::string>(const std::string& sid)>;
using RouterInfoFn = std::function<hostinfo::RouterInfo()>;

inline constexpr const char* kLimiterKey = "global";
inline constexpr int64_t kLastSeenInterval = 3600;  // s

struct Service {
  store::Store Store;
  ratelimit::Limiter Limiter;
  config::Settings Settings;
  std::function<int64_t()> Clock;  // wall clock, Unix s, when empty
  CredentialCheck Validate;        // absent: every login fails
  SessionOpener OpenConfig;
  SessionCloser CloseSession;
  RouterInfoFn Router;
  int64_t LastSeenInterval = kLastSeenInterval;  // <= 0 turns it off

  using Data = envelope::Result<envelope::Value>;

  Data Login(Deadline ctx, const std::string& user, const std::string& password,
             const std::string& deviceName, const std::string& clientIP) const;
  Data Refresh(const std::string& deviceID, const std::string& refreshToken) const;
  Data Logout(const std::string& deviceID, const std::string& refreshToken) const;
  envelope::Result<store::Device> Authenticate(const std::string& accessToken) const;
  Data ListDevices(const std::string& callerID) const;
  std::optional<envelope::Error> Revoke(const std::string& callerID,
                                        const std::string& targetID) const;

  int64_t now() const;
  // What the device list keeps, from the settings: every write of the list
  // by a login, a refresh or a last-seen update drops the records no refresh
  // can revive; a login beyond the cap drops the least recently seen.
  store::Retention retention() const;
  envelope::Value router() const;
  Data issue(const std::string& secret, const store::Device& d, const std::string& refresh,
             int64_t now) const;
};

// The service over a store, a limiter and the settings; wall clock, no
// credential check or session functions yet, last-seen interval 3600 s.
Service New(store::Store st, ratelimit::Limiter limiter, config::Settings settings);

}  // namespace orvapi::auth
