// Login failure limiter shared by every process of the command through one
// small JSON file, each operation a locked read-change-write. It never fails
// a login on its own account: an unusable file means "not locked".
// Logins use Reserve (one locked step) and settle with Reset on success.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orvapi::ratelimit {

inline constexpr const char* kDefaultPath = "/var/run/orvane-app-api/ratelimit.json";

struct entry {
  int64_t Fails = 0;
  int64_t Locked = 0;   // Unix s; refused while now < Locked
  int64_t Backoff = 0;  // lockouts since the last reset
};

struct state {
  std::map<std::string, entry> Keys;
};

struct CheckResult {
  bool locked = false;
  int64_t wait = 1;  // seconds, at least 1
};

class Limiter {
 public:
  // A threshold or lockout below 1 gives the pair 5 and 300.
  static Limiter New(std::string path, int64_t threshold, int64_t lockout);

  CheckResult Check(const std::string& key, int64_t now) const;
  // Check and Fail in one locked step: when not locked, the attempt is
  // counted as a failure before the password is looked at, so guesses sent
  // in parallel are limited exactly as guesses sent one after another. A
  // login that then succeeds settles the reservation with Reset; a failed
  // one has nothing left to record.
  CheckResult Reserve(const std::string& key, int64_t now) const;
  void Fail(const std::string& key, int64_t now) const;
  void Reset(const std::string& key) const;

  // Runs `change` on the locked state and saves it; the error is only for
  // the caller's information.
  std::optional<std::string> withState(const std::function<void(state&)>& change) const;

  const std::string& path() const { return path_; }
  int64_t threshold() const { return threshold_; }
  int64_t lockout() const { return lockout_; }

 private:
  void recordFailure(entry& e, int64_t now) const;

  std::string path_;
  int64_t threshold_ = 5;
  int64_t lockout_ = 300;
};

std::string encodeState(const state& s);
state decodeState(const std::string& text);  // damaged input: empty state

}  // namespace orvapi::ratelimit
