// The cellular summary of the slow cycle: the modem-device sections of the
// tarvex configuration, a fixed series of questions to the modem management
// bus object about each, folded into one record per modem.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collect.h"
#include "snapshot/snapshot.h"

namespace orvd::collect {

// One bus question about one modem: the reply text, or why the call failed.
using CellFetch = std::function<std::expected<std::string, std::string>(
    std::string_view method, std::string_view section)>;
// Waits before every bus call (the real one sleeps; tests record).
using CellPause = std::function<void(std::chrono::milliseconds)>;

inline constexpr size_t maxModems = 4;
inline constexpr int64_t cellSeriesStep = 10;  // seconds between RSRP samples

// 1 to 32 characters of A-Z, a-z, 0-9 and '_'.
bool validModemSection(std::string_view name);
// The modem sections named in a `uci show tarvex` listing, sorted, at most 4.
std::vector<std::string> parseModemSections(std::string_view listing);
// The same from the live configuration (`uci -q show tarvex`, through the
// collector's cache); none when uci fails.
std::vector<std::string> modemSections(UciShows& uci, const Env& env);

// One tarvex call with {"config_section": section}, limited to one second.
std::expected<std::string, std::string> cellularUbusFetch(std::string_view method,
                                                          std::string_view section,
                                                          const Env& env);

struct ModemResult {
  std::optional<snapshot::CellularModem> modem;  // none: the modem gave nothing usable
  std::vector<std::string> errors;
};
// Asks the fourteen questions about one modem and folds the answers; pushes
// the RSRP sample into the section's ring (or drops the ring when the modem
// gave no data at all).
ModemResult collectModem(const std::string& section, const CellFetch& fetch,
                         cellularSeriesStore& store, const CellPause& pause);

struct CellularResult {
  snapshot::Cellular cellular;
  std::vector<std::string> errors;
};
CellularResult buildCellular(const std::vector<std::string>& sections, const CellFetch& fetch,
                             cellularSeriesStore& store,
                             std::chrono::system_clock::time_point now, const CellPause& pause);

// The "cellular" section for one slow cycle; never fails as a whole. Its
// error texts travel in the record's "errors".
snapshot::Cellular collectCellular(std::chrono::system_clock::time_point now,
                                   cellularSeriesStore& store, UciShows& uci,
                                   const Env& env);

}  // namespace orvd::collect
