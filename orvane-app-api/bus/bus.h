// The app API's one way onto the system bus: every call of another object
// (session, uci, system, the forwarded actions' targets) goes through
// bus::call over the bus daemon's socket, with one result type and one
// deadline. No message (passwords, session ids, SMS texts) is ever on a
// command line.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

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
  // message: "Command failed: ubus call uci set (Not found)", "Command
  // failed: Not found", "Failed to connect to ubus (...)".
  std::string err;
  // The deadline passed before an answer: the call reached no verdict.
  bool timedOut = false;
  bool ok() const { return err.empty(); }
};

// (deadline, object, method, JSON message; empty: {}) -> result.
using CallFn = std::function<Result(Deadline, const std::string& object,
                                    const std::string& method, const std::string& message)>;

// The call over /var/run/ubus/ubus.sock (orv::ubus::Client).
Result call(Deadline deadline, const std::string& object, const std::string& method,
            const std::string& message);

// The production call.
inline CallFn defaultCall() { return call; }

}  // namespace orvapi::bus
