// Which router accounts may pair a device. A paired device can do what root
// can (crontab, passwords, packages, services), so only an account whose bus
// session grants everything qualifies: what root's stock login section gets
// from its `read '*'` and `write '*'` lists. The session service answers
// each (scope, object, function) question by matching the session's grants
// as patterns against the names asked about, so asking about the names "*"
// is answered yes only by grants of every name.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvapi::auth {

// The credential check's outcome for a right password of an account without
// full rights: refused, but no wrong guess.
inline constexpr const char* kNotFullRights = "account lacks full rights";

// One call of the session object: method and compact JSON message; the reply
// text, or nullopt when the call failed.
using SessionCall =
    std::function<std::optional<std::string>(const std::string& method, const std::string& message)>;

// The `access` message for one question, keys in ascending order.
std::string accessMessage(const std::string& sid, const std::string& scope,
                          const std::string& object, const std::string& function);

// Whether session `sid` grants every bus method of every object and reading
// and writing every configuration. nullopt (with *err) when a question got
// no usable answer.
std::optional<bool> FullRights(const SessionCall& call, const std::string& sid,
                               std::string* err = nullptr);

}  // namespace orvapi::auth
