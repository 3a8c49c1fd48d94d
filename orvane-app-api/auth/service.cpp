/*
 * Pairs devices with the router and decides on each later call whether a device may still act.
 * Login checks the password under the limiter, stores a device record and hands out a signed
 * access token with a random refresh token. Refresh swaps the refresh token for a new one, and
 * Authenticate checks an access token against both its signature and the stored record. Changes to
 * the device list go through Store.Update callbacks, which return nullopt to accept the change or
 * a text to refuse it; results leave the callback through captured variables.
 */
#include "auth/service.h"

#include <algorithm>
#include <ctime>

#include "audit/audit.h"
#include "auth/rights.h"
#include "auth/sanitize.h"
#include "store/retention.h"
#include "token/token.h"
#include "paths.h"

namespace orvapi::auth {

namespace env = envelope;
using env::E;
using env::ED;

namespace {

// Why a refresh was refused inside the locked update.
enum class RefreshFail { None, UnknownDevice, Revoked, Expired, BadToken, TokenGen };

// Stored refresh digests are compared in constant time, so the time a
// refresh or logout takes says nothing about how much of a guess matched.
bool digestMatches(const std::string& stored, const std::string& digest) {
  // An empty stored digest matches nothing. That covers a device that has not rotated yet, which
  // has no previous digest, and one whose digests Revoke cleared.
  return !stored.empty() && token::constantTimeEqual(stored, digest);
}

env::Error secretUnavailable(const std::string& why) {
  return ED(env::kInternal, "secret unavailable", why);
}

}  // namespace

Service New(store::Store st, ratelimit::Limiter limiter, config::Settings settings) {
  Service s;
  s.Store = std::move(st);
  s.Limiter = std::move(limiter);
  s.Settings = std::move(settings);
  return s;
}

// The cap is raised to at least 1 before the cast: a setting of -5 becomes 1 and does not wrap to
// a huge unsigned number.
store::Retention Service::retention() const {
  return {.AccessTTL = Settings.AccessTTL,
          .RefreshAbsTTL = Settings.RefreshAbsTTL,
          .MaxDevices = static_cast<size_t>(std::max<int64_t>(Settings.MaxDevices, 1))};
}

int64_t Service::now() const {
  return Clock ? Clock() : static_cast<int64_t>(std::time(nullptr));
}

env::Value Service::router() const {
  return Router ? Router().toJSON() : env::Value::object();
}

// Builds the reply that Login and Refresh share, after the record has been saved. The access token
// runs from t to t + AccessTTL, while refresh_exp is copied from the record, so the client sees
// the same expiry that Refresh will enforce.
Service::Data Service::issue(const std::string& secret, const store::Device& d,
                             const std::string& refresh, int64_t t) const {
  Data out;
  std::string err;
  int64_t exp = t + Settings.AccessTTL;
  auto access = token::Sign(secret, token::kIssuer, d.ID, t, exp, token::NewJTI(), &err);
  if (!access) {
    out.err = ED(env::kInternal, "token generation failed", err);
    return out;
  }
  env::Value v = env::Value::object();
  v["access_token"] = *access;
  v["access_exp"] = exp;
  v["refresh_token"] = refresh;
  v["refresh_exp"] = d.RefreshExp;
  v["device_id"] = d.ID;
  v["router"] = router();
  out.value = std::move(v);
  return out;
}

Service::Data Service::Login(Deadline ctx, const std::string& user, const std::string& password,
                             const std::string& deviceName, const std::string& clientIP) const {
  Data out;
  // One login at a time from the limiter check to the settling of the
  // password check, so guesses sent in parallel count as if sent in a row.
  // Later ones wait at most until the call's deadline (or paths::kLoginWait).
  const auto waitUntil = ctx ? *ctx : Clock::now() + paths::kLoginWait;
  // Tells apart the two reasons for an empty turn. Unset, the wait ran out behind another login
  // and the caller is told to retry after a second; set, the login goes on without a turn.
  bool unusable = false;
  auto turn = Limiter.LoginLock(waitUntil, &unusable);
  if (!turn && !unusable) {
    // The login ahead is still running: it ends by its own deadline.
    audit::Logf("login rate_limited retry_after=%d", 1);
    out.err = E(env::kRateLimited, "another login is in progress");
    out.err->RetryAfter = 1;
    return out;
  }
  // Comes before the password check, so a locked limiter gives no hint whether the password was
  // right. There is one key, so failures for different accounts and addresses add up together.
  auto limited = Limiter.Check(kLimiterKey, now());
  if (limited.locked) {
    audit::Logf("login rate_limited retry_after=%d", limited.wait);
    out.err = E(env::kRateLimited, "too many failed attempts");
    out.err->RetryAfter = limited.wait;
    return out;
  }
  std::optional<std::string> bad = Validate ? Validate(ctx, user, password)
                                            : std::optional<std::string>("no credential check");
  // The refusals are told apart by their text: this exact one, then the no-verdict prefix, then
  // anything else as a wrong password. The general case has to stay last, or the first two would
  // count as guesses.
  if (bad && *bad == kNotFullRights) {
    // The right password of a narrow account: no guess to count, and no
    // success that would clear the failures of guesses at other accounts.
    turn.reset();
    audit::Logf("login refused user=%q: account lacks full rights", user);
    out.err = E(env::kForbiddenAction, "only accounts with full rights can pair a device");
    return out;
  }
  if (bad && bad->starts_with(kNoVerdict)) {
    turn.reset();
    audit::Logf("login unverified user=%q: %v", user, *bad);
    out.err = E(env::kInternal, "credential check unavailable, try again");
    return out;
  }
  if (bad) {
    // Recorded before the turn is released, so that the next login in line already sees this
    // failure in its limiter check.
    Limiter.Fail(kLimiterKey, now());
    turn.reset();
    audit::Logf("login fail user=%q", user);
    out.err = E(env::kInvalidCredentials, "invalid credentials");
    return out;
  }
  Limiter.Reset(kLimiterKey);
  turn.reset();
  // Read again because waiting for the turn and checking the password may have taken a while; the
  // lifetimes below count from this moment.
  const int64_t t = now();

  // Secret and refresh token are obtained before the list is touched, so a failure of either
  // leaves no device record behind.
  auto secret = Store.Secret();
  if (!secret.ok()) {
    out.err = secretUnavailable(*secret.err);
    return out;
  }
  std::string err;
  auto refresh = token::NewRefresh(&err);
  if (!refresh) {
    out.err = ED(env::kInternal, "token generation failed", err);
    return out;
  }
  store::Device d;
  d.ID = store::NewDeviceID();
  d.Name = sanitizeName(deviceName);
  d.Created = t;
  d.LastSeen = t;
  d.LastIP = sanitizeIP(clientIP);
  // Only the digest goes into the record. The token itself leaves in the reply, so it cannot be
  // read back from the store later.
  d.RefreshSHA256 = token::HashRefresh(*refresh);
  d.RefreshExp = t + Settings.RefreshTTL;
  if (OpenConfig) {
    ConfigSession cs = OpenConfig(ctx, user, password);
    // A missing configuration session does not stop the login; the record is then saved without a
    // session id, and Logout has nothing to close.
    if (cs.err || cs.sid.empty()) {
      audit::Logf("login config session unavailable: %v",
                  cs.err ? *cs.err : std::string("empty session id"));
    } else {
      d.ConfigSID = cs.sid;
      d.ConfigSIDExp = cs.expires;
    }
  }
  std::vector<store::Device> evicted;
  // The order matters: pruning first keeps dead records from costing a live device its place, and
  // adding the new device last keeps it from being the one dropped to make room.
  auto saved = Store.Update([&](store::State& st) -> std::optional<std::string> {
    store::Prune(st, retention(), t);
    evicted = store::MakeRoom(st, retention());
    st.Devices.push_back(d);
    return std::nullopt;
  });
  if (!saved.ok()) {
    out.err = ED(env::kInternal, "state write failed", *saved.err);
    return out;
  }
  // Logged only after the write succeeded, so the log does not report evictions that were not
  // stored.
  for (const auto& old : evicted)
    audit::Logf("login evict device=%s last_seen=%d max_devices=%d", old.ID, old.LastSeen,
                Settings.MaxDevices);
  audit::Logf("login ok device=%s name=%q", d.ID, d.Name);
  return issue(secret.value, d, *refresh, t);
}

Service::Data Service::Refresh(const std::string& deviceID,
                               const std::string& refreshToken) const {
  Data out;
  const int64_t t = now();
  auto secret = Store.Secret();
  if (!secret.ok()) {
    out.err = secretUnavailable(*secret.err);
    return out;
  }
  const std::string digest = token::HashRefresh(refreshToken);
  // Set inside the callback and read after it, to choose the error the client gets.
  RefreshFail why = RefreshFail::None;
  bool reuse = false;
  std::string newToken;
  store::Device updated;
  auto saved = Store.Update([&](store::State& st) -> std::optional<std::string> {
    store::Device* d = st.Find(deviceID);
    if (!d) {
      why = RefreshFail::UnknownDevice;
      return "unknown device";
    }
    // Tested before the digests, so a revoked device gets the same answer whichever token it
    // sends.
    if (d->Revoked) {
      why = RefreshFail::Revoked;
      return "device revoked";
    }
    if (digestMatches(d->RefreshSHA256, digest)) {
      if (t > d->RefreshExp) {
        why = RefreshFail::Expired;
        return "refresh token expired";
      }
      // Each rotation extends the expiry, but not past a fixed age of the pairing. With RefreshTTL
      // 30, RefreshAbsTTL 90 and Created 0, a refresh at 70 gives min(100, 90) = 90; one at 90
      // gives 90 again, which is not later than t, and is refused.
      int64_t exp = std::min(t + Settings.RefreshTTL, d->Created + Settings.RefreshAbsTTL);
      if (exp <= t) {
        why = RefreshFail::Expired;
        return "refresh token expired";
      }
      std::string err;
      auto fresh = token::NewRefresh(&err);
      if (!fresh) {
        why = RefreshFail::TokenGen;
        return err;
      }
      newToken = *fresh;
      // The old digest has to be kept before the next line overwrites it, since the reuse check
      // depends on it. One step is remembered: after A is exchanged for B and B for C, B counts as
      // reuse and A as a bad token.
      d->PrevRefreshHash = d->RefreshSHA256;
      d->RefreshSHA256 = token::HashRefresh(newToken);
      d->RefreshExp = exp;
      d->RotCounter++;
      d->LastSeen = t;
      // Copied before Prune, which may remove entries from the list d points into; d must not be
      // used after that call.
      updated = *d;
      store::Prune(st, retention(), t);
      return std::nullopt;
    }
    if (digestMatches(d->PrevRefreshHash, digest)) {
      // A token that was already exchanged once: taken as stolen.
      d->Revoked = true;
      reuse = true;
      updated = *d;
      store::Prune(st, retention(), t);
      // Returns success although the client will be refused, because the revocation has to be
      // written.
      return std::nullopt;
    }
    why = RefreshFail::BadToken;
    return "bad refresh token";
  });
  // Must precede the plain success case below, which would otherwise issue tokens to the device
  // just revoked.
  if (saved.ok() && reuse) {
    audit::Logf("refresh reuse device=%s revoked", deviceID);
    out.err = E(env::kDeviceRevoked, "refresh token reuse detected");
    return out;
  }
  if (saved.ok()) {
    audit::Logf("refresh rot device=%s counter=%d", updated.ID, updated.RotCounter);
    return issue(secret.value, updated, newToken, t);
  }
  switch (why) {
    case RefreshFail::Revoked:
      out.err = E(env::kDeviceRevoked, "device revoked");
      break;
    case RefreshFail::Expired:
      out.err = E(env::kTokenInvalid, "refresh token expired, re-login required");
      break;
    default:
      out.err = E(env::kTokenInvalid, "invalid refresh token");
  }
  return out;
}

Service::Data Service::Logout(const std::string& deviceID,
                              const std::string& refreshToken) const {
  Data out;
  const std::string digest = token::HashRefresh(refreshToken);
  std::string sid;
  auto saved = Store.Update([&](store::State& st) -> std::optional<std::string> {
    auto it = std::find_if(st.Devices.begin(), st.Devices.end(),
                           [&](const store::Device& d) { return d.ID == deviceID; });
    if (it == st.Devices.end()) return "unknown device";
    // The previous token is accepted too, so a client that missed the reply to its last refresh
    // can still log out.
    bool current = digestMatches(it->RefreshSHA256, digest);
    bool previous = digestMatches(it->PrevRefreshHash, digest);
    if (!current && !previous) return "bad refresh token";
    // Taken before the erase, which destroys the record it is read from.
    sid = it->ConfigSID;
    st.Devices.erase(it);
    return std::nullopt;
  });
  if (!saved.ok()) {
    out.err = E(env::kTokenInvalid, "invalid credentials for logout");
    return out;
  }
  if (!sid.empty() && CloseSession) CloseSession(sid);
  audit::Logf("logout device=%s", deviceID);
  out.value = env::Value::object();
  return out;
}

env::Result<store::Device> Service::Authenticate(const std::string& accessToken) const {
  env::Result<store::Device> out;
  const int64_t t = now();
  auto secret = Store.Secret();
  if (!secret.ok()) {
    out.err = secretUnavailable(*secret.err);
    return out;
  }
  auto v = token::Verify(secret.value, accessToken, t);
  // Kept apart from the other failures so that the client can tell a token that merely ran out
  // from one that is not valid.
  if (v.err == token::VerifyError::Expired) {
    out.err = E(env::kTokenExpired, "access token expired");
    return out;
  }
  if (!v.ok()) {
    out.err = E(env::kTokenInvalid, "invalid access token");
    return out;
  }
  // A good signature is not enough: the list is read on each call, so a revoked or removed device
  // is turned away even while its access token has time left.
  auto loaded = Store.Load();
  if (!loaded.ok()) {
    out.err = ED(env::kInternal, "state read failed", *loaded.err);
    return out;
  }
  store::State st{.Devices = std::move(loaded.value)};
  const store::Device* d = st.Find(v.claims.Sub);
  if (!d) {
    out.err = E(env::kTokenInvalid, "device unknown");
    return out;
  }
  if (d->Revoked) {
    out.err = E(env::kDeviceRevoked, "device revoked");
    return out;
  }
  out.value = *d;
  // Limits how often a busy device causes a write. With an interval of 3600 and a last-seen time
  // of 1000, a call at 4600 writes nothing and one at 4601 does.
  if (LastSeenInterval > 0 && t - d->LastSeen > LastSeenInterval) {
    Store.Update([&](store::State& s) -> std::optional<std::string> {
      // Looked up afresh, because the device may have been removed since the list was loaded
      // above. The outcome of this update is ignored: a call is not refused over its last-seen
      // time.
      store::Device* cur = s.Find(v.claims.Sub);
      if (!cur) return "unknown device";
      cur->LastSeen = t;
      store::Prune(s, retention(), t);
      return std::nullopt;
    });
    out.value.LastSeen = t;
  }
  return out;
}

Service::Data Service::ListDevices(const std::string& callerID) const {
  Data out;
  auto loaded = Store.Load();
  if (!loaded.ok()) {
    out.err = ED(env::kInternal, "state read failed", *loaded.err);
    return out;
  }
  env::Value list = env::Value::array();
  for (const auto& d : loaded.value) {
    // Digests, the session id and the last address stay out of this reply.
    env::Value e = env::Value::object();
    e["device_id"] = d.ID;
    e["name"] = d.Name;
    e["created"] = d.Created;
    e["last_seen"] = d.LastSeen;
    e["revoked"] = d.Revoked;
    e["current"] = d.ID == callerID;
    list.push_back(std::move(e));
  }
  out.value = std::move(list);
  return out;
}

std::optional<env::Error> Service::Revoke(const std::string& callerID,
                                          const std::string& targetID) const {
  if (targetID.empty()) return E(env::kBadRequest, "device_id required");
  auto saved = Store.Update([&](store::State& st) -> std::optional<std::string> {
    store::Device* d = st.Find(targetID);
    if (!d) return "device not found";
    // The record stays in the list, marked as revoked, so Refresh and Authenticate can answer
    // "device revoked". With both digests cleared, Logout no longer accepts the device's old
    // tokens and cannot remove the record.
    d->Revoked = true;
    d->RefreshSHA256.clear();
    d->PrevRefreshHash.clear();
    return std::nullopt;
  });
  if (!saved.ok()) return E(env::kBadRequest, "device not found");
  audit::Logf("revoke device=%s by=%s", targetID, callerID);
  return std::nullopt;
}

}  // namespace orvapi::auth
