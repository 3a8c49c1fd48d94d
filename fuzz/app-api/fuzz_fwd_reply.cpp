// What a forwarded bus call prints, and the inventory listings: any output
// maps onto a reply with one of the three upstream codes (or a result that
// encodes), and the listings give only well-formed names and paths.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audit/audit.h"
#include "envelope/envelope.h"
#include "ubusfwd/manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvapi;
  static const bool quiet = [] {
    audit::setSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string out(reinterpret_cast<const char*>(data), size);
  const bool failed = size > 0 && data[0] == '!';

  ubusfwd::Manager m;
  m.ModemSections = [] {
    return ubusfwd::Result<std::vector<std::string>>{.value = {"modem1"}, .err = std::nullopt};
  };
  m.Bus = [&](bus::Deadline, const std::string&, const std::string&, const std::string&) {
    return bus::Result{.output = out,
                       .err = failed ? "Command failed: ubus call tarvex dial (Unknown error)" : ""};
  };
  auto r = m.Execute(std::nullopt, "tarvex.dial", {{"config_section", "modem1"}});
  if (r.ok()) {
    std::string text;
    if (!envelope::MarshalValue(r.value, text)) std::abort();
  } else {
    const std::string& c = r.err->Code;
    if (c != envelope::kBadRequest && c != envelope::kDataUnavailable &&
        c != envelope::kActionFailed)
      std::abort();
  }

  for (const auto& name : ubusfwd::parseModemSections(out))
    if (name.empty() || name.size() > 32) std::abort();
  return 0;
}
