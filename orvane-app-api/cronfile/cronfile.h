// The root crontab that the cron daemon reads: read it, clean and check new
// content, replace it atomically. Content is plain text: lines are limited
// and cleaned, cron syntax is not checked. The cron daemon notices the new
// file by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "envelope/envelope.h"

namespace orvapi::cronfile {

inline constexpr size_t kMaxBytes = 65536;
inline constexpr size_t kMaxPieces = 1000;  // pieces split at LF; 999 lines pass
inline constexpr size_t kMaxLineBytes = 4096;

struct Content {
  std::string Path;
  std::string Text;
  bool Exists = false;
};

struct Written {
  int64_t Bytes = 0;
  int64_t Lines = 0;  // lines that are not blank
};

// A missing file is no error (empty, Exists false).
envelope::Result<Content> Read(const std::string& path);
// CR LF to LF, white space trimmed at both ends, one final LF when anything
// is left.
std::string Normalize(std::string_view text);
// "bad_request" with the first failing check's message.
std::optional<envelope::Error> Validate(std::string_view text);
// Normalize, Validate, then replace the file through a "root.tmp-XXXXXX"
// temporary beside it (mode 0600), removed on every way out.
envelope::Result<Written> Write(const std::string& path, std::string_view content);

}  // namespace orvapi::cronfile
