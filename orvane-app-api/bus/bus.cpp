#include "bus/bus.h"

#include <cstdlib>
#include <mutex>

#include <orv/text.h>
#include <orv/ubus.h>

#include "paths.h"

namespace orvapi::bus {

namespace {

orv::proc::Clock::time_point limitOf(Deadline d) {
  return d ? *d : orv::proc::Clock::now() + kDefaultLimit;
}

// Replies kept per call, as for the programs the app API runs.
constexpr size_t kReplyCap = 1 << 20;

}  // namespace

Result call(Deadline deadline, const std::string& object, const std::string& method,
            const std::string& message) {
  // One connection for the process's calls; they come one at a time.
  static std::mutex mu;
  static orv::ubus::Client client(orv::ubus::socketPath(), {.replyBytes = kReplyCap, .depth = 32});
  std::lock_guard lock(mu);
  orv::ubus::Reply r = client.call(object, method, message, limitOf(deadline));
  return {.output = std::move(r.json), .err = std::move(r.error)};
}

Result commandLineCall(const orv::proc::Runner& run, Deadline deadline, const std::string& object,
                       const std::string& method, const std::string& message) {
  orv::proc::Options opt;
  opt.capture = orv::proc::Capture::Separate;
  opt.deadline = limitOf(deadline);
  opt.outputCap = kReplyCap;
  opt.kill = orv::proc::Kill::Immediate;
  std::vector<std::string> argv{ubusPath(), "call", object, method};
  if (!message.empty()) argv.push_back(message);
  auto r = run(argv, opt);
  Result out{.output = std::move(r.output), .err = {}};
  if (!r.ok()) {
    out.err = orv::text::trimSpace(dropEchoedArgument(r.errOutput, message));
    if (out.err.empty()) out.err = r.describe();
  }
  return out;
}

CallFn defaultCall() {
  return [](Deadline d, const std::string& o, const std::string& m, const std::string& msg) {
    return commandLineCall(orv::proc::defaultRunner(), d, o, m, msg);
  };
}

std::string ubusPath(const char* pathEnv, const std::vector<std::string>& fallbackDirs) {
  return orv::proc::lookPath("ubus", pathEnv ? pathEnv : "", fallbackDirs).value_or("ubus");
}

std::string ubusPath() {
  static const std::vector<std::string> fallbacks(std::begin(paths::kUbusFallbacks),
                                                  std::end(paths::kUbusFallbacks));
  return ubusPath(std::getenv("PATH"), fallbacks);
}

std::string dropEchoedArgument(std::string output, const std::string& message) {
  if (message.empty()) return output;
  const std::string echo = " " + message;
  for (size_t at = output.find(echo); at != std::string::npos; at = output.find(echo, at))
    output.erase(at, echo.size());
  // An echo at the very start has no blank before it.
  if (output.starts_with(message)) output.erase(0, message.size());
  return output;
}

}  // namespace orvapi::bus
