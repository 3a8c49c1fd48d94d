// Fetches the telemetry daemon's status snapshot over HTTP and hands its
// bytes on unchanged. A loopback http:// URL (the default) is fetched by the
// small client of orv/http.h; libcurl is loaded only for other URLs, at the
// first such request, so most calls never map it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orvapi::daemonfwd {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kMaxBody = 65536;  // bytes of a forwarded snapshot

struct StatusResult {
  std::string body;  // the JSON object, trimmed
  std::optional<std::string> err;
  bool ok() const { return !err.has_value(); }
};

class Client {
 public:
  static Client New(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(1));
  // One GET; the request ends at the earlier of the client's time limit and
  // `deadline`.
  StatusResult Status(std::optional<Clock::time_point> deadline = std::nullopt) const;

 private:
  std::string url_;
  std::chrono::milliseconds timeout_{1000};
};

// Checks a received body: too large, not one JSON object. On success
// returns the trimmed text.
StatusResult checkBody(std::string_view body, bool overflowed);

}  // namespace orvapi::daemonfwd
