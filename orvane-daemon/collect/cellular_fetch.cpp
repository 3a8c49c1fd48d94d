// The outside commands of the cellular summary.
#include <string>
#include <vector>

#include "collect/cellular.h"
#include "collect/ubus.h"
#include "collect/runner.h"

namespace orvd::collect {

std::vector<std::string> modemSections(UciShows& uci, const Env& env) {
  CmdOut out = uci.show(paths::cellularConfig, env);
  if (!out.ok()) return {};
  return parseModemSections(out.output);
}

std::expected<std::string, std::string> cellularUbusFetch(std::string_view method,
                                                          std::string_view section,
                                                          const Env& env) {
  // Section names are plain identifiers (validModemSection): no escapes needed.
  std::string arg = R"({"config_section":")" + std::string(section) + R"("})";
  return ubusCallTimeout(paths::cellularCallTimeout, paths::cellularObject, std::string(method), arg, env);
}

}  // namespace orvd::collect
