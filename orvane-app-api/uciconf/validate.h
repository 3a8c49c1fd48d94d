// Value rules of the registered options: the check and normalisation of
// every value the app writes, list reading, read-side masking of secrets and
// the shortening of long texts in replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <orv/json.h>

#include "envelope/envelope.h"
#include "uciconf/registry.h"

namespace orvapi::uciconf {

using Value = orv::json::Value;

// What the app reads in place of a secret; never accepted as a written value.
inline constexpr const char* kMasked = "__masked__";

// Limits of the two list kinds.
inline constexpr size_t kListItems = 16;
inline constexpr size_t kListItemLen = 64;  // bytes

// The normalised value handed to the bus, or a "bad_request" error.
envelope::Result<Value> validateValue(const optionSpec& spec, const Value& value);

envelope::Result<std::vector<std::string>> toStringList(const Value& value, size_t maxItems,
                                                        size_t maxLen);

Value maskIfSensitive(const optionSpec& spec, const Value& value);


// A value in the default text form used in error details: strings as they
// are, true/false, numbers in shortest form (exponent from 1e+06 on), lists
// as "[a b]", objects as "map[k:v]" in key order, null as "<nil>".
std::string defaultText(const Value& value);

// IPv4 in dotted decimal (no leading zeros) or the IPv4-mapped IPv6 form.
bool isIPv4Form(std::string_view s);

}  // namespace orvapi::uciconf
