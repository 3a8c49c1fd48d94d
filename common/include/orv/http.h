// A small strict HTTP/1.1 client for one GET to a known local server: our
// own status endpoint on loopback, the container engine on its UNIX socket.
// Bounded everywhere (header bytes, body bytes, one deadline), no redirects,
// no proxies, no TLS; each request has a connection of its own, opened
// close-on-exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orv/http_parse.h"

namespace orv::http {

using Clock = std::chrono::steady_clock;

// The response, or why there is none. (A plain record rather than
// std::expected: the fuzzing build's compiler lacks it.)
struct Result {
  Response resp;
  std::string err;  // "connect: <reason>", "request timed out", "connection
                    // closed early", or what the reader found wrong
  bool ok() const { return err.empty(); }
};

// One GET of `target` (origin form, "/api/v1/status") with the Host header
// `host`, answered by `deadline`.
Result get(const Endpoint& ep, std::string_view host, std::string_view target,
           Clock::time_point deadline, size_t maxBody);

}  // namespace orv::http
