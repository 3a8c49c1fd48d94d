// The three package operations: refresh, upgrade and remove.
#include <algorithm>

#include <orv/text.h>

#include "audit/audit.h"
#include "pkgs/pkgs.h"
#include "paths.h"

namespace orvapi::pkgs {

namespace env = envelope;

namespace {

constexpr size_t kSummaryMax = 400;
constexpr size_t kAuditDetailMax = 200;
constexpr size_t kStdoutMax = 4096;
// Continuation lines count towards this limit too, so one long error can use it up.
constexpr size_t kSummaryLines = 4;

// "ERROR:" must open the line, while "UNTRUSTED" may stand anywhere in it.
bool collected(std::string_view line) {
  return line.starts_with("ERROR:") || line.find("UNTRUSTED") != std::string_view::npos;
}

}  // namespace

std::string failureSummary(std::string_view output, const std::string& errText) {
  std::vector<std::string_view> lines = orv::text::split(orv::text::trimSpace(output), '\n');
  std::vector<std::string_view> picked;
  // The inner loop moves `i` past the continuations it takes, so they are not examined twice.
  // "ERROR: a", "  b", "c" gives "ERROR: a | b".
  for (size_t i = 0; i < lines.size() && picked.size() < kSummaryLines; i++) {
    if (!collected(lines[i])) continue;
    picked.push_back(orv::text::trimSpace(lines[i]));
    while (picked.size() < kSummaryLines && i + 1 < lines.size() && lines[i + 1].starts_with(' '))
      picked.push_back(orv::text::trimSpace(lines[++i]));
  }
  if (picked.empty()) {
    // Walks from the end but inserts at the front, which keeps the output's own order: lines a, b,
    // c, d give "b | c | d".
    for (auto it = lines.rbegin(); it != lines.rend() && picked.size() < 3; ++it) {
      std::string_view l = orv::text::trimSpace(*it);
      if (!l.empty()) picked.insert(picked.begin(), l);
    }
  }
  std::string joined;
  for (size_t i = 0; i < picked.size(); i++) {
    if (i) joined += " | ";
    joined += picked[i];
  }
  if (joined.empty()) joined = errText;
  return orv::text::cut(joined, kSummaryMax);
}

// Requests refused while the arguments are built return before anything runs, and leave no history
// or audit entry. A refresh ignores `name`, so its target stays empty.
env::Result<orv::json::Value> Manager::Action(Deadline ctx, const std::string& action,
                                              const std::string& name) const {
  std::vector<std::string> args;
  std::string target;
  std::chrono::seconds limit{};
  if (action == "packages.refresh") {
    args = {"update"};
    limit = paths::kApkRefreshLimit;
  } else if (action == "packages.upgrade") {
    // An empty name is valid here and runs "upgrade" with no package argument. A name that passes
    // validName starts with a letter or digit, so it cannot be read as an option.
    if (!name.empty() && !validName(name))
      return {{}, env::ED(env::kForbiddenAction, "invalid package name", name)};
    args = {"upgrade"};
    if (!name.empty()) args.push_back(target = name);
    limit = paths::kApkChangeLimit;
  } else if (action == "packages.remove") {
    if (name.empty()) return {{}, env::E(env::kBadRequest, "package name required")};
    if (!validName(name))
      return {{}, env::ED(env::kForbiddenAction, "invalid package name", name)};
    args = {"del", target = name};
    limit = paths::kApkChangeLimit;
  } else {
    return {{}, env::ED(env::kForbiddenAction, "unknown action", action)};
  }

  const auto start = Clock::now();
  Deadline own = start + limit;
  // The call's own deadline may come first; only the action's limit gives
  // the timeout form of the detail.
  const bool ownLimit = !(ctx && *ctx < *own);
  // The earlier deadline wins. With a refresh limit of 45 s and a call deadline 10 s away, the run
  // gets 10 s and ownLimit is false.
  if (!ownLimit) own = ctx;
  exec::RunOut r = run(own, args, kActionOutputCap);
  const int64_t durMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

  // Recorded before the outcome is examined, so failed runs enter the history as well. A failed
  // history write is only logged and does not change the action's result.
  if (auto e = History.Add(0, action, target, !r.err, r.output, durMS))
    audit::Logf("packages history write failed action=%s err=%v", action, *e);

  if (r.err) {
    std::string summary = failureSummary(r.output, *r.err);
    audit::Logf("packages action=%s target=%s fail dur_ms=%d detail=%q", action, target, durMS,
                orv::text::cut(summary, kAuditDetailMax));
    // A refresh that uses up its own limit reads "timeout after 45s: " and then the summary; one
    // stopped by the call's deadline gives the summary alone.
    std::string detail = r.timedOut && ownLimit ? audit::format("timeout after %ds: %s",
                                                    {static_cast<int64_t>(limit.count()), summary})
                                    : summary;
    return {{}, env::ED(env::kActionFailed, "package action failed", detail)};
  }
  audit::Logf("packages action=%s target=%s ok dur_ms=%d", action, target, durMS);
  orv::json::Value data = orv::json::Value::object();
  data["action"] = action;
  data["result"] = {{"stdout", orv::text::cut(r.output, kStdoutMax)}, {"duration_ms", durMS}};
  return {std::move(data), std::nullopt};
}

}  // namespace orvapi::pkgs
