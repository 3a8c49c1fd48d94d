// The remote-write 1.0 request body: a protobuf WriteRequest of the
// metrics families, snappy-compressed (block format), as a receiver of the
// protocol takes it in one POST.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/metrics.h"

namespace orvd::metrics {

inline constexpr const char* remoteWriteContentType = "application/x-protobuf";
inline constexpr const char* remoteWriteEncoding = "snappy";
inline constexpr const char* remoteWriteVersion = "0.1.0";

using ExtraLabels = std::vector<std::pair<std::string, std::string>>;

// One time series per sample of `families`, each with one sample at
// `timestampMs` (Unix milliseconds). Every series carries __name__, its
// labels and `extra` (a label of the sample's own wins over an extra one of
// the same name), sorted by name as the protocol requires. Uncompressed.
// `samples` (when not null) receives the number of series written.
std::string EncodeWriteRequest(const std::vector<Family>& families, int64_t timestampMs, const ExtraLabels& extra,
                               size_t* samples = nullptr);

// Snappy's block format (a varint length, then literals and copies).
std::string SnappyCompress(std::string_view in);

}  // namespace orvd::metrics
