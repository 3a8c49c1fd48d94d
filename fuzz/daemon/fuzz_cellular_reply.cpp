// Replies of the modem management service: any bytes are read as JSON and
// run through every reader. The readers keep their bounds (at most 4 cells
// and 4 distinct band locks) and numeric prefixes stay inside their text.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <orv/json.h>

#include "collect/cellular_read.h"

using namespace orvd::collect;

namespace {

void readValue(std::string_view text) {
  if (auto n = numericPrefix(text); n && n->length > text.size()) std::abort();
  (void)intValue(text);
  (void)rateBps(text);
  (void)normalizeNetworkMode(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (auto doc = orv::json::parse(reply); doc && doc->is_object()) {
    for (const auto& [key, v] : doc->items()) (void)jsonBool(&v);
  }
  (void)jsonBool(nullptr);

  auto items = parseModemInfo(reply);
  for (const auto& item : items) {
    readValue(item.Value);
    readValue(item.Min);
    readValue(item.Max);
  }
  if (!items.empty()) {
    std::string_view key = items.front().Key;
    if (!itemValue(items, {key, "rsrp"}).empty() && !findItem(items, {key, "rsrp"})) std::abort();
  }

  if (auto band = parseCurrentBand(reply)) {
    if (band->cells.size() > 4 || band->status.empty()) std::abort();
  }
  (void)parseSupportSwitch(reply);
  (void)parseSimSlot(reply);
  (void)parseNetworkPrefer(reply);
  auto locks = parseLockband(reply);
  if (locks.size() > 4 || std::set<std::string>(locks.begin(), locks.end()).size() != locks.size())
    std::abort();
  (void)stringField(reply, {"imei", "operator"});
  return 0;
}
