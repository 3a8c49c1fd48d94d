// What a method's handler gets: the call's world, its arguments, settings,
// objects, deadline and (behind the token gate) the calling device.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "args.h"
#include "auth/service.h"
#include "config/settings.h"
#include "entry.h"
#include "envelope/envelope.h"

namespace orvapi {

// Typed reads of the argument map, one per coercion of the rows; a member of
// another JSON type counts as missing.
class ArgReader {
 public:
  explicit ArgReader(const Args& a) : args_(a) {}
  std::string text(const std::string& key) const { return textArg(args_, key); }
  int64_t whole(const std::string& key) const { return wholeArg(args_, key); }
  // Integers, truncated numbers or a string's leading digits (else 0).
  int64_t lenientInt(const std::string& key) const { return intOf(args_, key); }
  bool flag(const std::string& key, bool def) const { return flagArg(args_, key, def); }
  const Value* object(const std::string& key) const { return objectArg(args_, key); }
  const Value* value(const std::string& key) const { return valueArg(args_, key); }
  std::map<std::string, std::string> textMap(const std::string& key) const {
    return textMapArg(args_, key);
  }
  const Args& all() const { return args_; }

 private:
  const Args& args_;
};

struct Call {
  const Env& world;
  ArgReader in;
  config::Settings settings;
  auth::Service svc;
  auth::Clock::time_point deadline;
  store::Device device;  // the caller, for methods behind the token gate
};

using Handler = envelope::Reply (*)(Call&);

// Who may call a method: anyone, or a device with a valid access token.
enum class Gate { Open, Token };

// One method of the object: its `list` signature, its gate, the limit of the
// whole call, and its handler (none: listed, answered "unknown method").
struct Method {
  const char* name;
  // Argument name and type word ("string", "Integer", "Boolean"; "{}" for a
  // nested JSON value).
  std::initializer_list<std::pair<const char*, const char*>> signature;
  Gate gate;
  std::chrono::seconds (*limit)(const ArgReader&);
  Handler run;
};

const Method* findMethod(std::string_view name);

// The handlers, one file per area.
envelope::Reply rowInfo(Call& c);
envelope::Reply rowLogin(Call& c);
envelope::Reply rowRefresh(Call& c);
envelope::Reply rowLogout(Call& c);
envelope::Reply rowStatus(Call& c);
envelope::Reply rowDevices(Call& c);
envelope::Reply rowRevoke(Call& c);
envelope::Reply rowPackages(Call& c);
envelope::Reply rowCronRead(Call& c);
envelope::Reply rowCronWrite(Call& c);
envelope::Reply rowAction(Call& c);

// The configuration methods (rows_config.cpp).
envelope::Reply rowConfigRead(Call& c);
envelope::Reply rowConfigWrite(Call& c);
envelope::Reply rowConfigChanges(Call& c);
envelope::Reply rowConfigRevert(Call& c);
envelope::Reply rowConfigApply(Call& c);
envelope::Reply rowConfigConfirm(Call& c);
envelope::Reply rowConfigRollback(Call& c);
envelope::Reply rowConfigAdd(Call& c);
envelope::Reply rowConfigDelete(Call& c);

// The "packages." actions of the "action" method (the action name and its
// arguments as the action row converted them).
envelope::Reply packageAction(Call& c, const std::string& action,
                              const std::map<std::string, std::string>& args);

}  // namespace orvapi
