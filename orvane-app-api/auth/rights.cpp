/*
 * Asks the session service whether a session holds every grant, by putting the questions of a
 * fixed table to it one at a time. FullRights builds each message with accessMessage, sends it
 * through the caller's function and stops at the first refusal or missing answer.
 */
#include "auth/rights.h"

#include <orv/json.h>

namespace orvapi::auth {

namespace {

struct Question {
  const char* scope;
  const char* object;
  const char* function;
};

// Every bus method, and every configuration read and written through the
// session's own `uci` calls (whose grants name "read" and "write").
constexpr Question kEverything[] = {
    {"ubus", "*", "*"},
    {"uci", "*", "read"},
    {"uci", "*", "write"},
};

}  // namespace

std::string accessMessage(const std::string& sid, const std::string& scope,
                          const std::string& object, const std::string& function) {
  orv::json::Writer w;
  w.beginObject()
      .key("function").value(function)
      .key("object").value(object)
      .key("scope").value(scope)
      .key("ubus_rpc_session").value(sid)
      .endObject();
  return w.take();
}

std::optional<bool> FullRights(const SessionCall& call, const std::string& sid, std::string* err) {
  for (const auto& q : kEverything) {
    auto reply = call("access", accessMessage(sid, q.scope, q.object, q.function));
    auto v = reply ? orv::json::parse(*reply) : std::nullopt;
    bool granted = false;
    bool answered = false;
    // granted counts only when the reply parsed and has an access member: {"access":false} is a
    // refusal, while {} leaves answered false and ends in nullopt.
    if (v) {
      orv::json::Record r(*v);
      r.get("access", granted);
      answered = r.ok() && r.member("access");
    }
    if (!answered) {
      if (err) *err = std::string("no answer to the access check of ") + q.scope;
      return std::nullopt;
    }
    if (!granted) return false;
  }
  return true;
}

}  // namespace orvapi::auth
