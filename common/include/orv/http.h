// A small strict HTTP/1.1 client for one GET to a known local server: our
// own status endpoint on loopback, the container engine on its UNIX socket.
// Bounded everywhere (header bytes, body bytes, one deadline), no redirects,
// no proxies, no TLS; each request has a connection of its own, opened
// close-on-exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orv/http_parse.h"

namespace orv::http {

using Clock = std::chrono::steady_clock;

// One GET of `target` (origin form, "/api/v1/status") with the Host header
// `host`, answered by `deadline`. Errors: "connect: <reason>", "request timed
// out", "connection closed early", or what the reader found wrong.
std::expected<Response, std::string> get(const Endpoint& ep, std::string_view host,
                                         std::string_view target, Clock::time_point deadline,
                                         size_t maxBody);

}  // namespace orv::http
