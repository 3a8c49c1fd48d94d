// The size-limited encoder of the status document.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "snapshot/snapshot.h"

namespace orvd::snapshot {

// The size limit of an encoded document, inclusive.
inline constexpr size_t maxDocumentBytes = 32768;

// Encodes `s` compactly, within maxDocumentBytes when it can: when the full
// encoding is too large, client items, the WAN series and the cellular
// section are cut and, if that is still too large, dropped. The cuts change
// `s` (its shared sections are replaced by cut copies, never changed in
// place). The error is a text such as "json: unsupported value: NaN".
std::expected<std::string, std::string> Marshal(Snapshot& s);

// Cuts a cellular record for the size limit: the first 2 modems, and in each
// the last 30 samples of its signal series.
void trimCellular(Cellular& c);

}  // namespace orvd::snapshot
