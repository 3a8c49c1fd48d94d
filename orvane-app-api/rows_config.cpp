// Handlers of the configuration methods: config.read to config.delete.
#include "call.h"
#include "session.h"
#include "uciconf/manager.h"

namespace orvapi {

namespace env = envelope;

namespace {

// Built per call: commands bounded by the call's deadline, the session id
// read from the device record at the moment it is needed.
uciconf::Manager managerFor(const Call& c) {
  // The lambda keeps this pointer, so the Call must outlive the manager. The handlers below meet
  // this by using the manager as a temporary within their own call.
  const Call* call = &c;
  return uciconf::Manager::New(
      exec::execRunner(call->world.run), call->world.bus,
      [call](const std::string& device) {
        // Looked up anew with the current time on each request for a session, so no id is stored
        // here.
        return deviceConfigSID(call->svc.Store, device, call->svc.now());
      },
      call->deadline);
}

// Shared by the handlers that pass the manager's result on as it is.
env::Reply reply(const uciconf::Manager::Obj& r) {
  return r.ok() ? env::OK(r.value) : env::Err(*r.err);
}

}  // namespace

// Unlike the other handlers it passes no device ID to the manager, and it builds its own reply:
// the value beside the three names from the input.
env::Reply rowConfigRead(Call& c) {
  std::string config = c.in.text("config"), section = c.in.text("section"),
              option = c.in.text("option");
  auto r = managerFor(c).Read(config, section, option);
  // Checked before r.value is moved from.
  if (!r.ok()) return env::Err(*r.err);
  Value data = Value::object();
  data["config"] = config;
  data["section"] = section;
  data["option"] = option;
  data["value"] = std::move(r.value);
  return env::OK(data);
}

env::Reply rowConfigWrite(Call& c) {
  // An absent "value" is passed on as a default-constructed Value, so the pointer is never
  // dereferenced when null.
  const Value* v = c.in.value("value");
  return reply(managerFor(c).Write(c.device.ID, c.in.text("config"), c.in.text("section"),
                                   c.in.text("option"), v ? *v : Value()));
}

env::Reply rowConfigChanges(Call& c) {
  return reply(managerFor(c).Changes(c.device.ID, c.in.text("config")));
}

env::Reply rowConfigRevert(Call& c) {
  return reply(managerFor(c).Revert(c.device.ID, c.in.text("config")));
}

env::Reply rowConfigApply(Call& c) {
  return reply(managerFor(c).Apply(c.device.ID, c.in.whole("timeout"), c.in.flag("rollback", true)));
}

// Takes nothing from the input: the device ID alone selects what is confirmed, as in the rollback
// below.
env::Reply rowConfigConfirm(Call& c) { return reply(managerFor(c).Confirm(c.device.ID)); }

env::Reply rowConfigRollback(Call& c) { return reply(managerFor(c).Rollback(c.device.ID)); }

env::Reply rowConfigAdd(Call& c) {
  return reply(managerFor(c).Add(c.device.ID, c.in.text("config"), c.in.text("section_type"),
                                 c.in.object("values")));
}

env::Reply rowConfigDelete(Call& c) {
  return reply(managerFor(c).Delete(c.device.ID, c.in.text("config"), c.in.text("section")));
}

}  // namespace orvapi
