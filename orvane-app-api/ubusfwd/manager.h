// Carrying out an allowlisted action: the arguments checked against the
// entry's rules (and the live modem inventory), the payload built, the
// target called on the bus and its reply mapped onto
// the app's result or error.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <orv/json.h>
#include <orv/proc.h>

#include "bus/bus.h"
#include "envelope/envelope.h"
#include "ubusfwd/allowlist.h"
#include "exec/run.h"

namespace orvapi::ubusfwd {

using Value = orv::json::Value;
using Args = std::map<std::string, std::string>;
using Deadline = exec::Deadline;
using exec::within;

// A validated argument as it goes into the payload. An integer keeps the
// digits the app gave, so a number written with leading zeros has no JSON
// form and the payload cannot be built.
struct Val {
  enum class Type { Text, Number, List, Object };
  Type type = Type::Text;
  std::string text;                   // Text; Number: its decimal digits
  std::vector<std::string> list;      // List
  std::map<std::string, Val> object;  // Object

  static Val Of(Type t, std::string text = {}) {
    Val v;
    v.type = t;
    v.text = std::move(text);
    return v;
  }
  static Val Text(std::string s) { return Of(Type::Text, std::move(s)); }
  static Val Number(std::string digits) { return Of(Type::Number, std::move(digits)); }
};
using Vals = std::map<std::string, Val>;

template <typename T>
using Result = envelope::Result<T>;

struct Manager {
  // Calls the target; the dispatcher passes the call's bus.
  bus::CallFn Bus;
  // The modem sections of the tarvex config; the dispatcher passes
  // uciModemSections.
  std::function<Result<std::vector<std::string>>()> ModemSections;
  // The port paths the modem service reports for a modem; the dispatcher
  // passes ubusTTYPorts.
  std::function<Result<std::vector<std::string>>(const std::string&)> TTYPorts;

  // {"action": action, "result": {"data": the target's data}} or the error.
  Result<Value> Execute(Deadline ctx, const std::string& action, const Args& args) const;

  Result<Vals> validate(const forwardEntry& e, const Args& args) const;
  Result<Val> validateValue(const std::string& name, const field& f, const std::string& value,
                            const std::string& modemSection) const;
};

// The JSON text of the call's argument; nullopt when the entry sends none.
// Fails ("internal", "marshal failed") when a value has no JSON form.
Result<std::optional<std::string>> buildPayload(const forwardEntry& e, const Vals& values);

// The inventory lookups behind Manager's functions, each with a 3-second
// limit of its own.
Result<std::vector<std::string>> uciModemSections(const orv::proc::Runner& run);
Result<std::vector<std::string>> ubusTTYPorts(const bus::CallFn& call,
                                              const std::string& section);
// The modem section names of a `uci -q show tarvex` listing, in order.
std::vector<std::string> parseModemSections(std::string_view show);

// A Manager wired to the real commands through `run` and the bus through
// `call`.
Manager New(orv::proc::Runner run, bus::CallFn call);

}  // namespace orvapi::ubusfwd
