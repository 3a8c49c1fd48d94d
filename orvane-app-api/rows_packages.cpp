// Handlers of the package methods.
#include "call.h"

namespace orvapi {

namespace env = envelope;

env::Reply packageAction(Call&, const std::string& action,
                         const std::map<std::string, std::string>&) {
  return env::Err(env::ED(env::kForbiddenAction, "unknown action", action));
}

}  // namespace orvapi
