// The command's entry package: signature list, reply writing, dispatcher.
#pragma once

#include <functional>
#include <string>

#include <orv/proc.h>

#include "args.h"
#include "bus/bus.h"
#include "envelope/envelope.h"
#include "hostinfo/info.h"

namespace orvapi {

// The signature object printed by `list`: one key per method, argument
// names mapped to type words ("string", "Integer", "Boolean", {}).
Value methodList();

// The fixed reply when a reply cannot be encoded.
inline constexpr const char* kMarshalFailed =
    R"({"ok":false,"api":1,"error":{"code":"internal","message":"marshal failed"}})";

// Encodes the reply (or the fixed fallback) with one final newline.
std::string encodeReply(const envelope::Reply& r);
std::string encodeValue(const Value& v);
// Writes bytes to fd in one write (retrying only a partial one); errors are
// ignored.
void writeAll(int fd, const std::string& bytes);
void emit(const envelope::Reply& r, int fd = 1);
void emit(const Value& v, int fd = 1);

// Where a call finds the world; production values by default, fixtures in
// tests.
struct Env {
  orv::proc::Runner run = orv::proc::defaultRunner();
  bus::CallFn bus = bus::defaultCall();
  std::string stateDir;       // empty: /etc/orvane-app-api
  std::string rateLimitPath;  // empty: /var/run/orvane-app-api/ratelimit.json
  std::string shadowPath;     // empty: /etc/shadow
  std::string crontabPath;    // empty: /etc/crontabs/root
  hostinfo::Paths host;
  std::function<int64_t()> clock;  // wall clock, Unix s
};

// One call: a method name and its arguments to one reply envelope; never
// fails (faults become "internal error").
envelope::Reply dispatch(const std::string& method, const Args& args, const Env& env = {});

// The limit of a call, chosen before the token gate.
std::chrono::seconds callLimit(const std::string& method, const Args& args);

}  // namespace orvapi
