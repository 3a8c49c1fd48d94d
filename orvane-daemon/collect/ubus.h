// Bus calls (Env::bus) and the platform queries of the slow cycle (service
// states, WAN protocol, board model).
#pragma once

#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "collect/runner.h"

namespace orvd::collect {

// OBJECT's METHOD with the 3 s limit. Error text: "ubus OBJECT METHOD:
// CAUSE".
std::expected<std::string, std::string> ubusCall(const std::string& object,
                                                 const std::string& method,
                                                 const Env& env);

// Same with a chosen limit and, when `json` is not empty, that message.
std::expected<std::string, std::string> ubusCallTimeout(std::chrono::milliseconds limit,
                                                        const std::string& object,
                                                        const std::string& method,
                                                        const std::string& json,
                                                        const Env& env);

inline constexpr const char* kErrServicesUbus = "services: ubus unavailable";
inline constexpr const char* kErrServicesParse = "services: ubus output parse error";

// Names of the procd services with at least one running instance, from the
// reply of `service list`; nullopt when the reply is not of that shape.
std::optional<std::set<std::string>> parseServiceStates(std::string_view reply);
// The call plus the parse; the error is one of the two texts above.
std::expected<std::set<std::string>, std::string> ubusServiceStates(const Env& env);

// Protocol of the WAN network interface from a `network.interface dump` reply.
std::string parseWANProto(std::string_view reply, std::string_view wanIface);
std::string ubusWANProto(std::string_view wanIface, const Env& env);

// Board model from `system board`; "" on any failure.
std::string parseBoardModel(std::string_view reply);
std::string ubusBoardModel(const Env& env);

}  // namespace orvd::collect
