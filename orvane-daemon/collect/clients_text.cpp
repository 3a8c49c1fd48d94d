// Parsers of the client inventory's sources: the neighbour table, the DHCP
// leases and the wireless station lists.
#include "collect/clients_text.h"

#include <orv/text.h>
#include <re2/re2.h>

#include "collect/fields.h"

namespace orvd::collect {

std::vector<arpEntry> parseARP(std::string_view text) {
  std::vector<arpEntry> out;
  auto lines = orv::text::split(text, '\n');
  // Starts at 1 to skip the table's heading line, so a table with headings alone gives an empty
  // list.
  for (size_t i = 1; i < lines.size(); i++) {
    auto f = fields(lines[i]);
    // Flag 0x2 marks a completed entry, one whose hardware address is known. The match is on the
    // exact text, so an entry with further flags, such as 0x6, is left out too.
    if (f.size() < 6 || f[2] != "0x2") continue;
    out.push_back({std::string(f[0]), lowerASCII(f[3]), std::string(f[5])});
  }
  return out;
}

std::map<std::string, leaseInfo> parseLeases(std::string_view text) {
  std::map<std::string, leaseInfo> out;
  for (std::string_view line : orv::text::split(text, '\n')) {
    auto f = fields(line);
    if (f.size() < 4) continue;
    // The fields used are MAC, address and host name, at positions 1 to 3. A host of "*" means no
    // name was given and becomes "". A later line for the same MAC replaces the earlier one.
    out[lowerASCII(f[1])] = {std::string(f[2]), f[3] == "*" ? "" : std::string(f[3])};
  }
  return out;
}

std::map<std::string, int64_t> parseIWStationDump(std::string_view text) {
  std::map<std::string, int64_t> out;
  std::string current;
  bool open = false;
  for (std::string_view raw : orv::text::split(text, '\n')) {
    std::string_view line = orv::text::trimSpace(raw);
    if (line.starts_with("Station ")) {
      auto f = fields(line);
      if (f.size() >= 2) {
        current = lowerASCII(f[1]);
        // Zero stands until an inactive time is read, so a station without a readable one counts
        // as seen just now.
        out[current] = 0;
        open = true;
      }
      continue;
    }
    if (open && line.starts_with("inactive time:")) {
      auto f = fields(line);
      // "inactive time: 2500 ms" splits into four fields, with the number at index 2.
      if (f.size() >= 3)
        if (auto ms = orv::text::parseInt(f[2])) out[current] = *ms;
    }
  }
  return out;
}

std::vector<std::string> parseIwinfoAssoclist(std::string_view text) {
  static const RE2 mac("^([0-9a-fA-F]{2}(?::[0-9a-fA-F]{2}){5})");
  std::vector<std::string> out;
  for (std::string_view raw : orv::text::split(text, '\n')) {
    std::string_view line = orv::text::trimSpace(raw);
    re2::StringPiece m;
    // The pattern is anchored to the trimmed line's start, so an address further along is ignored.
    // The match points into the input text and is copied by lowerASCII.
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), mac, &m))
      out.push_back(lowerASCII(std::string_view(m.data(), m.size())));
  }
  return out;
}

}  // namespace orvd::collect
