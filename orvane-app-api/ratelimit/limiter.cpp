/*
 * Keeps failure counts and lockouts per key in a JSON file that separate processes share. Check,
 * Fail and Reset each pass a callback to withState, which locks, loads, changes and saves the
 * whole state. LoginLock uses a different lock file, so a login can hold it while those calls take
 * and release theirs.
 */
#include "ratelimit/limiter.h"

#include <algorithm>

#include <orv/fsx.h>
#include <orv/json.h>


namespace orvapi::ratelimit {

namespace {

constexpr int64_t kMaxMultiplier = 64;

}  // namespace

Limiter Limiter::New(std::string path, int64_t threshold, int64_t lockout) {
  Limiter l;
  l.path_ = std::move(path);
  // One bad value replaces both, so a valid threshold is not kept beside a default lockout.
  if (threshold < 1 || lockout < 1) {
    threshold = 5;
    lockout = 300;
  }
  l.threshold_ = threshold;
  l.lockout_ = lockout;
  return l;
}

std::string encodeState(const state& s) {
  orv::json::Writer w;
  w.beginObject().key("keys").beginObject();
  for (const auto& [k, e] : s.Keys) {
    w.key(k).beginObject()
        .key("fails").value(e.Fails)
        .key("locked_until").value(e.Locked)
        .key("backoff_count").value(e.Backoff);
    w.endObject();
  }
  w.endObject().endObject();
  return w.take();
}

state decodeState(const std::string& text) {
  state s;
  auto v = orv::json::parse(text);
  if (!v) return s;
  orv::json::Record top(*v, /*allowNull=*/true);
  const orv::json::Value* keys = top.member("keys");
  if (!top.ok() || !keys || !keys->is_object()) return s;
  for (auto it = keys->begin(); it != keys->end(); ++it) {
    entry e;
    orv::json::Record r(it.value(), /*allowNull=*/true);
    r.get("fails", e.Fails).get("locked_until", e.Locked).get("backoff_count", e.Backoff);
    // One malformed entry discards all keys, including those already decoded.
    if (!r.ok()) return state{};
    s.Keys[it.key()] = e;
  }
  return s;
}

std::optional<std::string> Limiter::withState(const std::function<void(state&)>& change) const {
  std::string err;
  if (!orv::fsx::mkdirAll(orv::fsx::dirName(path_), 0700, &err)) return err;
  auto lock = orv::fsx::FileLock::acquire(path_ + ".lock", 0600, &err);
  if (!lock) return err;
  std::string text;
  state s;
  // A missing or unreadable file leaves the state empty, and the write below then creates it.
  if (orv::fsx::readFile(path_, text)) s = decodeState(text);
  change(s);
  // The temporary name is fixed, which works because the lock held here admits one writer at a
  // time.
  orv::fsx::AtomicOptions opt{.mode = 0600, .tempPath = path_ + ".tmp"};
  if (!orv::fsx::writeAtomic(path_, encodeState(s), opt, &err)) return err;
  return std::nullopt;
}

std::optional<orv::fsx::FileLock> Limiter::LoginLock(std::chrono::steady_clock::time_point until,
                                                     bool* unusable, std::string* err) const {
  *unusable = true;
  // Returning here leaves *unusable true. After the wait it is true only if no lock was gained and
  // no other login held it.
  if (!orv::fsx::mkdirAll(orv::fsx::dirName(path_), 0700, err)) return std::nullopt;
  bool taken = false;
  auto lock = orv::fsx::FileLock::acquireUntil(path_ + ".login", until, kLoginPoll, 0600, err,
                                               &taken);
  *unusable = !lock && !taken;
  return lock;
}

CheckResult Limiter::Check(const std::string& key, int64_t now) const {
  CheckResult r;
  // The returned error is dropped; if the callback never ran, `r` still says not locked.
  withState([&](state& s) {
    auto it = s.Keys.find(key);
    if (it != s.Keys.end() && now < it->second.Locked) {
      r.locked = true;
      r.wait = it->second.Locked - now;
    }
  });
  r.wait = std::max<int64_t>(r.wait, 1);
  return r;
}

void Limiter::Fail(const std::string& key, int64_t now) const {
  withState([&](state& s) {
    entry& e = s.Keys[key];
    e.Fails++;
    if (e.Fails < threshold_) return;
    // With a lockout of 300 s, successive lockouts last 300, 600, 1200 s and so on up to 64 * 300
    // = 19200 s. Testing for 6 first also bounds the shift.
    int64_t mult = e.Backoff >= 6   ? kMaxMultiplier
                   : e.Backoff <= 0 ? 1
                                    : (int64_t{1} << e.Backoff);
    // After a lockout a full threshold of failures is needed again, but Backoff stays until Reset.
    e.Fails = 0;
    e.Locked = now + lockout_ * mult;
    e.Backoff++;
  });
}

void Limiter::Reset(const std::string& key) const {
  withState([&](state& s) {
    auto it = s.Keys.find(key);
    // Clears the backoff too; an unknown key is not added.
    if (it != s.Keys.end()) it->second = entry{};
  });
}

}  // namespace orvapi::ratelimit
