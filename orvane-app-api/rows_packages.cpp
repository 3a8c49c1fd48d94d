// Handlers of the package methods: the "packages" listing and the
// "packages." actions of the "action" method.
#include "call.h"
#include "paths.h"
#include "pkgs/pkgs.h"

namespace orvapi {

namespace env = envelope;

namespace {

// A fresh manager per call: apk through the call's runner, the history in
// the state directory.
pkgs::Manager manager(const Call& c) {
  pkgs::Manager m;
  m.Run = exec::execRunner(c.world.run, paths::kApkFallbackDirs);
  m.History.Dir = c.world.stateDir.empty() ? paths::kStateDir : c.world.stateDir;
  m.History.Clock = c.world.clock;
  return m;
}

}  // namespace

env::Reply rowPackages(Call& c) {
  auto r = manager(c).List(c.deadline, c.in.text("scope"), c.in.text("query"),
                           c.in.lenientInt("page"), c.in.lenientInt("per_page"));
  if (!r.ok()) return env::Err(*r.err);
  return env::OK(pkgs::pageData(r.value));
}

env::Reply packageAction(Call& c, const std::string& action,
                         const std::map<std::string, std::string>& args) {
  auto name = args.find("name");
  auto r = manager(c).Action(c.deadline, action, name == args.end() ? "" : name->second);
  if (!r.ok()) return env::Err(*r.err);
  return env::OK(r.value);
}

}  // namespace orvapi
