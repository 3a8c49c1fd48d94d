// Readers of the modem management service's replies. Modem families label
// their items differently, write units into values and spell booleans in
// several ways; these functions turn such replies into plain values. All are
// pure functions of their input and never fail loudly: unusable input gives
// no value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orv/json.h>

#include "snapshot/snapshot.h"

namespace orvd::collect {

// One element of the "modem_info" list of base_info, network_info, cell_info
// and sim_info. Only key, value, min and max are used.
struct modemInfoItem {
  std::string Class;     // "class"
  std::string Key;       // "key"
  std::string FullName;  // "full_name"
  std::string Value;     // "value"
  std::string Type;      // "type"
  std::string Min;       // "min_value"
  std::string Max;       // "max_value"
  std::string Unit;      // "unit"
};

using Labels = std::initializer_list<std::string_view>;

// The "modem_info" items of a reply; none when the reply does not decode as
// an object with such a list.
std::vector<modemInfoItem> parseModemInfo(std::string_view reply);

// The first item, in list order, whose trimmed key equals one of the labels
// ignoring letter case; nullptr when none matches.
const modemInfoItem* findItem(const std::vector<modemInfoItem>& items, Labels labels);

// The trimmed value of findItem, "" when none matches.
std::string itemValue(const std::vector<modemInfoItem>& items, Labels labels);

struct NumericPrefix {
  double value = 0;
  size_t length = 0;  // characters of the leading numeric run, after trimming
};
// The decimal number at the start of a trimmed text: "-97 dBm" -> -97,
// "41.5C" -> 41.5, "12." -> 12; "N/A", "--" and "" give none.
std::optional<NumericPrefix> numericPrefix(std::string_view text);

// numericPrefix truncated toward zero; none also when out of 64-bit range.
std::optional<int64_t> intValue(std::string_view text);

// A rate text in bytes per second: "12.5 Mbps" -> 1562500, "3 MB/s" ->
// 3000000, "800" -> 800. Units with a lower-case "b" and no "B" are bits.
std::optional<int64_t> rateBps(std::string_view text);

// A loose boolean: 1, true, "1", "on", "yes", "true" / 0, false, "0", "no",
// "off", "false". Anything else, null and no value (nullptr) do not decode.
std::optional<bool> jsonBool(const orv::json::Value* v);

// The first of `keys` whose value in the reply object is a string with
// non-blank text, trimmed; "" otherwise.
std::string stringField(std::string_view reply, Labels keys);

// Canonical network-mode names: "4G"/"LTE" -> "LTE", "NR5G-NSA" -> "5G NSA",
// ...; unknown texts come back trimmed in their own case.
std::string normalizeNetworkMode(std::string_view text);

struct CurrentBand {
  std::vector<snapshot::CellularCell> cells;  // at most 4
  std::string mode;                           // normalised network mode
  std::string status;
};
// {"current_band":{"status","network_mode","cells":[...]}}; none when the
// reply does not decode or the status is empty.
std::optional<CurrentBand> parseCurrentBand(std::string_view reply);

// {"supportSwitch": loose boolean}; none when missing or not a boolean.
std::optional<bool> parseSupportSwitch(std::string_view reply);

// The current SIM slot: "slot", "sim_slot" or "current_slot", else the reply
// itself as a plain JSON string.
std::string parseSimSlot(std::string_view reply);

// The preferred generations: "prefer" as given, else the labels 2G..5G that
// "network_prefer" switches on, joined with "+".
std::string parseNetworkPrefer(std::string_view reply);

// Band locks as at most 4 distinct entries such as "LTE:1,3,7".
std::vector<std::string> parseLockband(std::string_view reply);

}  // namespace orvd::collect
