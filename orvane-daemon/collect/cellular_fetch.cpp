// The outside commands of the cellular summary.
#include <string>
#include <vector>

#include "collect/cellular.h"
#include "collect/ubus.h"
#include "collect/util.h"

namespace orvd::collect {

namespace {
inline constexpr const char* kCellObject = "tarvex";
inline constexpr const char* kCellConfig = "tarvex";
}  // namespace

std::vector<std::string> modemSections(const Env& env) {
  CmdOut out = execTimeout(kUciLimit, "uci", {"-q", "show", kCellConfig}, env);
  if (!out.ok()) return {};
  return parseModemSections(out.output);
}

std::expected<std::string, std::string> cellularUbusFetch(std::string_view method,
                                                          std::string_view section,
                                                          const Env& env) {
  // Section names are plain identifiers (validModemSection): no escapes needed.
  std::string arg = R"({"config_section":")" + std::string(section) + R"("})";
  return ubusCallTimeout(cellCallTimeout, kCellObject, std::string(method), arg, env);
}

}  // namespace orvd::collect
