// The app API's one way onto the system bus: every call of another object
// (session, uci, system, the forwarded actions' targets) goes through
// bus::call, with one result type and one deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orv/proc.h>

namespace orvapi::bus {

// The caller's limit (steady clock); nullopt: kDefaultLimit from now.
using Deadline = std::optional<orv::proc::Clock::time_point>;
inline constexpr std::chrono::seconds kDefaultLimit{30};

struct Result {
  // The reply as `ubus call` prints it (JSON; empty when the object sent no
  // data), also beside a failure status.
  std::string output;
  // Empty on success; else the command line's error line without the call's
  // message, which may hold a password or a session id: "Command failed:
  // ubus call uci set (Not found)", "Command failed: Not found", "Failed to
  // connect to ubus", or why the call could not finish ("timed out").
  std::string err;
  bool ok() const { return err.empty(); }
};

// (deadline, object, method, JSON message) -> result.
using CallFn = std::function<Result(Deadline, const std::string& object,
                                    const std::string& method, const std::string& message)>;

// The call over the bus daemon's socket (orv::ubus::Client).
Result call(Deadline deadline, const std::string& object, const std::string& method,
            const std::string& message);

// The same call through the `ubus` command line, found by ubusPath().
Result commandLineCall(const orv::proc::Runner& run, Deadline deadline, const std::string& object,
                       const std::string& method, const std::string& message);

// The production call.
CallFn defaultCall();

// "ubus" from PATH, else from the first fallback directory holding it, else
// the bare name; the same search over a given PATH value (null: none) and
// fallback list.
std::string ubusPath();
std::string ubusPath(const char* pathEnv, const std::vector<std::string>& fallbackDirs);

// A command line's output without the JSON argument it echoes in its error
// line ("Command failed: ubus call OBJ METHOD {...} (TEXT)"): every copy of
// `message` is dropped together with the blank before it.
std::string dropEchoedArgument(std::string output, const std::string& message);

}  // namespace orvapi::bus
