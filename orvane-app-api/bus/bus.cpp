#include "bus/bus.h"

#include <mutex>

#include <orv/ubus.h>

namespace orvapi::bus {

namespace {

// Replies kept per call, as for the programs the app API runs.
constexpr size_t kReplyCap = 1 << 20;

}  // namespace

Result call(Deadline deadline, const std::string& object, const std::string& method,
            const std::string& message) {
  // One connection for the process's calls, one call at a time.
  static std::mutex mu;
  static orv::ubus::Client client(orv::ubus::kDefaultSocket, {.replyBytes = kReplyCap, .depth = 32});
  std::lock_guard lock(mu);
  auto r = client.call(object, method, message,
                       deadline ? *deadline : orv::proc::Clock::now() + kDefaultLimit);
  return {.output = std::move(r.json),
          .err = std::move(r.error),
          .timedOut = r.fail == orv::ubus::Fail::Timeout};
}

}  // namespace orvapi::bus
