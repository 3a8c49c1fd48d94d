/*
 * Turns an action name and its arguments into one command or one bus call and wraps the outcome in
 * a result. Executor::Do first settles the program and its argument list, and a refusal at that
 * stage returns before anything runs. The work then goes through the Run or Bus function that New
 * stored, under one deadline, and both paths share the same handling of output and errors.
 */
#include "actions/executor.h"

#include <sys/stat.h>

#include <algorithm>

#include <re2/re2.h>
#include <orv/text.h>

#include "paths.h"

namespace orvapi::actions {

namespace env = envelope;

namespace {

constexpr size_t kOutputBytes = 4096;  // of the command's output in the reply

// Compiled once, on the first call. The two anchors make PartialMatch test the whole id: 1 to 64
// characters, the first a letter or digit, so an id cannot begin with a dash and be read as an
// option.
const RE2& containerIDRe() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$");
  return re;
}

// The verb of an action that starts with `prefix` and names one of the
// three operations; empty otherwise.
std::string verbOf(const std::string& action, std::string_view prefix) {
  // "service.restart" gives "restart"; "service.reload" gives an empty string, which sends Do on
  // to its later branches and at last to the unknown action refusal.
  if (!action.starts_with(prefix)) return {};
  std::string verb = action.substr(prefix.size());
  return verb == "start" || verb == "stop" || verb == "restart" ? verb : std::string();
}

std::string argOf(const Args& args, const std::string& name) {
  auto it = args.find(name);
  return it == args.end() ? std::string() : it->second;
}

envelope::Result<Value> refused(const char* message, const std::string& detail) {
  return {.value = {}, .err = env::ED(env::kForbiddenAction, message, detail)};
}

}  // namespace

envelope::Result<Value> Executor::Do(Deadline ctx, const std::string& action,
                                     const Args& args) const {
  std::string program;
  std::vector<std::string> argv;
  if (std::string verb = verbOf(action, "service."); !verb.empty()) {
    std::string name = argOf(args, "name");
    // The pattern of the service_whitelist setting.
    if (!config::validServiceName(name) ||
        std::find(Services.begin(), Services.end(), name) == Services.end())
      return refused("service not allowed", name);
    // The name becomes part of a path here, so the pattern and list checks have to come first.
    program = InitDir + "/" + name;
    struct stat st{};
    if (::stat(program.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      return refused("service not installed", name);
    argv = {verb};
  } else if (action == "system.reboot") {
    // a bus call, below
  } else if (std::string verb = verbOf(action, "docker.container."); !verb.empty()) {
    std::string id = argOf(args, "id");
    if (!RE2::PartialMatch(id, containerIDRe())) return refused("invalid container id", id);
    program = "docker";
    argv = {"container", verb, id};
  } else {
    return refused("unknown action", action);
  }

  const Deadline until = exec::within(ctx, paths::kActionCommandLimit);
  exec::RunOut out;
  if (action == "system.reboot") {
    bus::Result r = Bus ? Bus(until, "system", "reboot", "") : bus::Result{.output = {}, .err = "no bus"};
    // Shown as the command line printed it: the reply, then the error line.
    out.output = r.ok() ? std::move(r.output) : r.output + r.err + "\n";
    // Moved only now, because the output above still needed a copy of the text.
    if (!r.ok()) out.err = std::move(r.err);
  } else {
    out = Run ? Run(until, program, argv, exec::kRunOutputCap)
              : exec::RunOut{.output = {}, .err = "no runner"};
  }
  std::string shown = orv::text::cut(out.output, kOutputBytes, "\u2026(truncated)");
  // The error detail is the shortened output when there is any, and the runner's or bus's message
  // otherwise.
  if (!out.ok())
    return {.value = {},
            .err = env::ED(env::kActionFailed, "action failed", shown.empty() ? *out.err : shown)};
  Value result = Value::object();
  result["action"] = action;
  result["result"] = Value::object();
  result["result"]["stdout"] = std::move(shown);
  return {.value = std::move(result), .err = std::nullopt};
}

Executor New(const config::Settings& s, orv::proc::Runner run, bus::CallFn call,
             std::string initDir) {
  Executor ex{.InitDir = std::move(initDir), .Services = {}, .Run = exec::execRunner(run),
              .Bus = std::move(call)};
  ex.Services.assign(std::begin(kBuiltinServices), std::end(kBuiltinServices));
  // A name listed twice does no harm, since Do only asks whether it occurs.
  ex.Services.insert(ex.Services.end(), s.ServiceWhitelist.begin(), s.ServiceWhitelist.end());
  return ex;
}

}  // namespace orvapi::actions
