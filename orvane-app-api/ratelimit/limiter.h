// Login failure limiter shared by every process of the command through one
// small JSON file, each operation a locked read-change-write. It never fails
// a login on its own account: an unusable file means "not locked".
// A login holds LoginLock from its check to its settling, so parallel guesses
// are limited as sequential ones; the kernel drops the lock with a killed
// process, so a login that dies neither counts nor blocks the next one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <orv/fsx.h>

namespace orvapi::ratelimit {


struct entry {
  int64_t Fails = 0;
  int64_t Locked = 0;   // Unix s; refused while now < Locked
  int64_t Backoff = 0;  // lockouts since the last reset
};

// How often a login waiting for another one in progress looks again.
inline constexpr std::chrono::milliseconds kLoginPoll{20};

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

  // One login at a time: held from its Check to its Fail or Reset, waited
  // for at most until `until`. nullopt (with *err) when another login still
  // holds it then, or when the lock file cannot be used (*unusable set: the
  // limiter then does not throttle).
  std::optional<orv::fsx::FileLock> LoginLock(std::chrono::steady_clock::time_point until,
                                              bool* unusable, std::string* err = nullptr) const;
  CheckResult Check(const std::string& key, int64_t now) const;
  void Fail(const std::string& key, int64_t now) const;
  void Reset(const std::string& key) const;

  // Runs `change` on the locked state and saves it; the error is only for
  // the caller's information.
  std::optional<std::string> withState(const std::function<void(state&)>& change) const;

  const std::string& path() const { return path_; }
  int64_t threshold() const { return threshold_; }
  int64_t lockout() const { return lockout_; }

 private:
  std::string path_;
  int64_t threshold_ = 5;
  int64_t lockout_ = 300;
};

std::string encodeState(const state& s);
state decodeState(const std::string& text);  // damaged input: empty state

}  // namespace orvapi::ratelimit
