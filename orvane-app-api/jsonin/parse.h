// JSON input of the command: orv::json::parse, except that a NUL byte
// anywhere rejects the text. (The parser underneath stops at the first NUL
// and would take "{...}\0garbage" for the object before it; a raw NUL is
// never valid JSON.)
#pragma once

#include <optional>
#include <string_view>

#include <orv/json.h>

namespace orvapi::jsonin {

inline std::optional<orv::json::Value> Parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return orv::json::parse(text);
}

}  // namespace orvapi::jsonin
