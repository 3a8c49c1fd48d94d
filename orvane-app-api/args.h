// Reading and coercing the call's arguments (one JSON object on stdin).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <orv/json.h>

namespace orvapi {

using Value = orv::json::Value;
// The argument map: always a JSON object (possibly empty).
using Args = Value;

// Reads at most 1 MiB from fd; anything that is not one JSON object
// (empty, unreadable, invalid, null, another type) gives an empty map.
Args readArgs(int fd = 0);
Args parseArgs(std::string_view text);

// The lenient integer of a member: integers as they are, other numbers
// truncated toward zero, strings read as a leading decimal integer; else 0.
int64_t intOf(const Args& args, const std::string& key);

// Coercions of the rows; a member of another JSON type counts as missing.
std::string textArg(const Args& args, const std::string& key);
int64_t wholeArg(const Args& args, const std::string& key);
bool flagArg(const Args& args, const std::string& key, bool def);
const Value* objectArg(const Args& args, const std::string& key);
const Value* valueArg(const Args& args, const std::string& key);
std::map<std::string, std::string> textMapArg(const Args& args, const std::string& key);

// The leading decimal integer of a string, 0 without one (or on overflow).
int64_t leadingInt(std::string_view s);

}  // namespace orvapi
