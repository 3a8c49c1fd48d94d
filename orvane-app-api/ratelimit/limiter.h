// Login failure limiter shared by every process of the command through one
// small JSON file, each operation a locked read-change-write. It never fails
// a login on its own account: an unusable file means "not locked".
// Logins use Reserve and Settle, so parallel guesses count as sequential ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvapi::ratelimit {


struct entry {
  int64_t Fails = 0;
  int64_t Locked = 0;   // Unix s; refused while now < Locked
  int64_t Backoff = 0;  // lockouts since the last reset
  // Start times (Unix s) of admitted logins whose password check has not
  // been settled yet; written only when there are any. One left behind by a
  // killed process lapses after kPendingLapse.
  std::vector<int64_t> Pending;
};

// Longer than any login call may take (its method's time limit).
inline constexpr int64_t kPendingLapse = 60;  // s

struct state {
  std::map<std::string, entry> Keys;
};

struct CheckResult {
  bool locked = false;
  int64_t wait = 1;  // seconds, at least 1
};

enum class Admission { Admitted, Locked, Busy };

struct ReserveResult {
  Admission admission = Admission::Admitted;
  int64_t wait = 1;  // when Locked: seconds, at least 1
};

class Limiter {
 public:
  // A threshold or lockout below 1 gives the pair 5 and 300.
  static Limiter New(std::string path, int64_t threshold, int64_t lockout);

  CheckResult Check(const std::string& key, int64_t now) const;
  // The check of a login, made so that guesses sent in parallel are limited
  // exactly as guesses sent one after another: Admitted (the attempt is
  // recorded as pending) only while the failures so far plus the pending
  // attempts stay below the threshold; Busy when the pending attempts could
  // still complete a lockout (the caller waits and asks again); Locked
  // during a lockout. Every admitted attempt is settled once.
  ReserveResult Reserve(const std::string& key, int64_t now) const;
  // Ends a pending attempt admitted at `since`: a success resets the key
  // (as Reset), a failure is recorded (as Fail).
  void Settle(const std::string& key, int64_t since, bool success, int64_t now) const;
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
