// The reply envelope and the error record every operation of the command
// returns. A reply is a map of top-level keys; values are JSON documents or
// raw JSON text that is embedded with its own key order (the status snapshot).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include <orv/json.h>

namespace orvapi::envelope {

using Value = orv::json::Value;

// The closed vocabulary of error codes.
inline constexpr const char* kBadRequest = "bad_request";
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kForbiddenAction = "forbidden_action";
inline constexpr const char* kActionFailed = "action_failed";
inline constexpr const char* kDataUnavailable = "data_unavailable";
inline constexpr const char* kRateLimited = "rate_limited";
inline constexpr const char* kInvalidCredentials = "invalid_credentials";
inline constexpr const char* kTokenInvalid = "token_invalid";
inline constexpr const char* kTokenExpired = "token_expired";
inline constexpr const char* kDeviceRevoked = "device_revoked";

struct Error {
  std::string Code;
  std::string Message;
  long long RetryAfter = 0;  // seconds; only for rate limiting
  std::string Detail;

  // "code: message"
  std::string text() const { return Code + ": " + Message; }
  Value toJSON() const;
};

// Result of an operation that produces a T or fails with one Error.
template <typename T>
struct Result {
  T value{};
  std::optional<Error> err;
  bool ok() const { return !err.has_value(); }
};

// Already encoded JSON that a reply carries unchanged.
struct RawJSON {
  std::string text;
};

using Item = std::variant<Value, RawJSON>;
// Top-level reply keys; std::map keeps them in ascending byte order.
using Reply = std::map<std::string, Item>;

Error E(std::string code, std::string message);
Error ED(std::string code, std::string message, std::string detail);

// Failure envelope: ok false, api 1, error.
Reply Err(const Error& e);
// Success envelope: ok true, api 1 and every member of `data` (an object, or
// null for none) beside them.
Reply OK(const Value& data = Value());
// Success envelope with a prepared set of data items.
Reply OK(Reply data);

// Encodes a reply compactly with keys in ascending order; false when some
// part has no JSON form (invalid raw JSON, a non-finite number).
bool Marshal(const Reply& r, std::string& out);
bool MarshalValue(const Value& v, std::string& out);

}  // namespace orvapi::envelope
