// The service, container and reboot actions: an allowed init script, the
// docker command line, or the system's reboot, one command per call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "paths.h"
#include "config/settings.h"
#include "envelope/envelope.h"
#include "bus/bus.h"
#include "exec/run.h"

namespace orvapi::actions {

using Value = orv::json::Value;
using Args = std::map<std::string, std::string>;
using Deadline = exec::Deadline;

// The services every router may drive, before the service_whitelist setting.
inline constexpr const char* kBuiltinServices[] = {
    "openclash", "dockerd", "dnsmasq", "orvane-daemon", "tailscale", "zerotier", "bandix"};

struct Executor {
  std::string InitDir;
  std::vector<std::string> Services;  // names that may be driven
  exec::RunFn Run;     // init scripts and docker
  bus::CallFn Bus;     // the system's reboot

  // {"action": action, "result": {"stdout": output}} or the error.
  envelope::Result<Value> Do(Deadline ctx, const std::string& action, const Args& args) const;
};

// The built-in services, then the whitelisted ones; commands through `run`,
// bus calls through `call`.
Executor New(const config::Settings& s, orv::proc::Runner run, bus::CallFn call,
             std::string initDir = paths::kInitDir);

}  // namespace orvapi::actions
