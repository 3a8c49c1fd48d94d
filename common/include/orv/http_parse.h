// The pure parts of the HTTP client in orv/http.h: the reader of one
// HTTP/1.1 response, fed the bytes as they arrive, and loopback URLs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::http {

// Where the request goes: a UNIX socket path, or a numeric IPv4/IPv6 host
// and a port.
struct Endpoint {
  std::string unixPath;
  std::string host;
  uint16_t port = 0;
};

struct Response {
  int status = 0;
  std::string body;     // at most the cap's bytes
  bool capped = false;  // the body went on past the cap (reading stopped there)
};

inline constexpr size_t kMaxHeaderBytes = 16384;

// Incremental reader of one response: feed() the bytes as they arrive.
// Knows the body's end from Content-Length, the chunked coding, or (with
// neither) the end of the connection (finish()). Interim 1xx responses are
// skipped.
class ResponseReader {
 public:
  explicit ResponseReader(size_t maxBody) : maxBody_(maxBody) {}
  enum class State { More, Done, Failed };
  // Consumes what it can of `data`; Done once the response is complete (or
  // capped), Failed with error() on a malformed or oversized head.
  State feed(std::string_view data);
  // The connection ended: Done when the body may end there.
  State finish();
  const std::string& error() const { return err_; }
  Response take() { return std::move(resp_); }

 private:
  State fail(std::string e);
  State parseHead();
  State body();
  State appendBody(std::string_view part);

  enum class Phase { Head, Sized, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, Done };
  size_t maxBody_;
  Phase phase_ = Phase::Head;
  std::string buf_;      // bytes not consumed yet
  uint64_t left_ = 0;    // bytes of the current sized body or chunk
  Response resp_;
  std::string err_;
};

// The endpoint and target of an "http://" URL whose host is a loopback
// address literal (127.0.0.0/8, [::1]); nullopt for any other URL.
struct LoopbackURL {
  Endpoint ep;
  std::string host;    // as written, for the Host header
  std::string target;  // path and query, "/" when empty
};
std::optional<LoopbackURL> parseLoopbackURL(std::string_view url);

}  // namespace orv::http
