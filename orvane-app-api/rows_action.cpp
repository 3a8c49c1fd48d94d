// Handler of the "action" method: package actions, forwarded bus actions,
// then the service, container and reboot actions.
#include "actions/executor.h"
#include "call.h"
#include "ubusfwd/manager.h"

namespace orvapi {

namespace env = envelope;

namespace {

env::Reply reply(const env::Result<Value>& r) { return r.ok() ? env::OK(r.value) : env::Err(*r.err); }

}  // namespace

env::Reply rowAction(Call& c) {
  const std::string action = c.in.text("action");
  const auto args = c.in.textMap("args");
  if (action.starts_with("packages.")) return packageAction(c, action, args);
  if (ubusfwd::Handles(action))
    return reply(ubusfwd::New(c.world.run, c.world.bus).Execute(c.deadline, action, args));
  return reply(actions::New(c.settings, c.world.run, c.world.bus).Do(c.deadline, action, args));
}

}  // namespace orvapi
