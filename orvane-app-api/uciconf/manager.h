// The configuration methods: reads of registered configuration with the
// plugin's own rights, and changes staged, applied, confirmed and rolled back
// under the calling device's own bus session, through rpcd's `uci` object.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <orv/json.h>

#include "bus/bus.h"
#include "envelope/envelope.h"
#include "exec/run.h"
#include "uciconf/registry.h"

namespace orvapi::uciconf {

using Value = orv::json::Value;

// The device's configuration session id, empty when it has none usable.
using SessionFn = std::function<std::string(const std::string& device)>;

// Staged values of the config's sensitive options replaced by the mask, in a
// `changes` reply (a list of changes, or an object of such lists per config).
void maskChanges(Value& reply, const std::string& config);

class Manager {
 public:
  exec::RunFn Run;  // the `uci` command line
  bus::CallFn Bus;  // rpcd's `uci` object
  SessionFn SessionID;
  // The call's deadline, of its bus calls and its `uci` runs (which also
  // have the command limit).
  exec::Deadline Until;

  using Obj = envelope::Result<Value>;

  static Manager New(exec::RunFn run, bus::CallFn bus, SessionFn sessionID,
                     exec::Deadline until = std::nullopt);

  Obj Read(const std::string& config, const std::string& section,
           const std::string& option) const;
  Obj Write(const std::string& device, const std::string& config, const std::string& section,
            const std::string& option, const Value& value) const;
  Obj Changes(const std::string& device, const std::string& config) const;
  Obj Add(const std::string& device, const std::string& config, const std::string& sectionType,
          const Value* values) const;
  Obj Delete(const std::string& device, const std::string& config,
             const std::string& section) const;
  Obj Revert(const std::string& device, const std::string& config) const;
  Obj Apply(const std::string& device, int64_t timeout, bool rollback) const;
  Obj Confirm(const std::string& device) const;
  Obj Rollback(const std::string& device) const;

 private:
  Obj readAll(const std::string& config, const SectionMap& sections) const;
  Obj readSection(const std::string& config, const SectionMap& sections,
                  const std::string& section) const;
  std::vector<std::string> sectionNames(const std::string& config,
                                        const SectionMap& sections) const;
  std::string sectionType(const std::string& config, const std::string& section) const;
  std::optional<envelope::Error> requireSession(const std::string& device,
                                                std::string& sid) const;
  Obj uciCall(const std::string& method, Value args) const;
  Obj uciCallSID(const std::string& sid, const std::string& method, Value args) const;
  Obj runUCI(const std::string& method, Value args) const;
  // One `uci` command line, within the command limit and the deadline.
  exec::RunOut uciCommand(const std::vector<std::string>& args) const;
  // confirm or rollback of a pending apply.
  Obj settle(const std::string& device, const char* method, const char* resultKey) const;
};

}  // namespace orvapi::uciconf
