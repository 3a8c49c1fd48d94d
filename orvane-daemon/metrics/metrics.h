// The figures of a published status document as metrics in the text
// exposition format (version 0.0.4) that monitoring servers scrape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvd::metrics {

inline constexpr const char* contentType = "text/plain; version=0.0.4; charset=utf-8";

// Renders the metrics of one encoded status document: every family with its
// HELP and TYPE lines and its samples together, in base units (bytes,
// seconds, ratios 0..1, bytes per second), named "orvane_...". Sections the
// document lacks or carries as null give no samples. nullopt when `document`
// is not a JSON object. Pure: the caller decides when to render (once per
// published document) and shares the result.
std::optional<std::string> Render(std::string_view document);

}  // namespace orvd::metrics
