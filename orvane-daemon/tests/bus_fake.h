// Bus calls answered by a fake runner, as the words of the command line
// ("ubus call OBJECT METHOD [JSON]", the limit in Options::timeout), so a
// test scripts bus replies and program runs alike.
#pragma once

#include "collect/collect.h"

namespace orvd::collect::testing {

inline BusFn busOverRunner(orv::proc::Runner run) {
  return [run = std::move(run)](std::chrono::milliseconds limit, const std::string& object,
                                const std::string& method,
                                const std::string& json) -> std::expected<std::string, std::string> {
    std::vector<std::string> argv{"ubus", "call", object, method};
    if (!json.empty()) argv.push_back(json);
    orv::proc::Options opt;
    opt.timeout = limit;
    opt.capture = orv::proc::Capture::Stdout;
    orv::proc::Result r = run(argv, opt);
    if (!r.ok()) return std::unexpected(r.describe());
    return std::move(r.output);
  };
}

}  // namespace orvd::collect::testing
