/*
 * Checks the HTTP client of orv::http in three layers: the incremental response parser, the URL
 * parser that accepts only loopback addresses, and get() against a real socket. The parser tests
 * run from tables, with each outcome reduced to one string, and feed every response both whole and
 * byte by byte. For get(), a small UNIX socket server runs in its own thread, records the request
 * and either replies or stays silent until it is destroyed.
 */
#include "orv/http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using orv::http::ResponseReader;
using State = ResponseReader::State;

// Feeds `raw` in pieces of `step` bytes, then ends the connection; a compact
// dump of the outcome.
std::string read(const std::string& raw, size_t step = 0, size_t cap = 64) {
  ResponseReader r(cap);
  State st = State::More;
  // A step of 0 stands for the whole response in one piece.
  if (step == 0) step = raw.size() ? raw.size() : 1;
  // Stops as soon as the reader is done or has failed, so bytes after a complete response may not
  // be fed at all. substr shortens the last piece by itself.
  for (size_t i = 0; i < raw.size() && st == State::More; i += step)
    st = r.feed(std::string_view(raw).substr(i, step));
  // Still wanting more at the end of input is not yet an error. finish() decides: a body that runs
  // until close is complete now, while one short of its Content-Length fails with "connection
  // closed early".
  if (st == State::More) st = r.finish();
  if (st == State::Failed) return "error: " + r.error();
  auto resp = r.take();
  return std::to_string(resp.status) + " [" + resp.body + "]" + (resp.capped ? " capped" : "");
}

// The cap is the 64 bytes that read() sets by default. A body of 100 is cut and marked capped but
// is no error, and one of exactly 64 is not marked. Framing faults, such as two different lengths,
// a signed length or a missing CRLF after a chunk, must give a named error and not a guessed body.
TEST(HttpReader, Bodies) {
  struct Case {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "200 [hello]"},
      {"length, bare LF", "HTTP/1.0 200 OK\nContent-length: 2\n\nhi", "200 [hi]"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nWiki\r\n5\r\npedia\r\n0\r\nT: 1\r\n\r\n",
       "200 [Wikipedia]"},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "200 [ok]"},
      {"until close", "HTTP/1.1 503 Service Unavailable\r\n\r\nbusy", "503 [busy]"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", "204 []"},
      {"interim response skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       "200 [x]"},
      {"capped", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'a'),
       "200 [" + std::string(64, 'a') + "] capped"},
      {"exactly the cap", "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n" + std::string(64, 'b'),
       "200 [" + std::string(64, 'b') + "]"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", "error: connection closed early"},
      {"no head", "", "error: connection closed early"},
      {"not http", "SSH-2.0-x\r\n\r\n", "error: malformed status line"},
      {"bad code", "HTTP/1.1 2x0 OK\r\n\r\n", "error: malformed status line"},
      {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "error: malformed header"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "error: bad content length"},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "error: bad content length"},
      {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "error: unsupported transfer coding"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "error: malformed chunk"},
      {"chunk without CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n",
       "error: malformed chunk"},
      {"huge head", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'h') + "\r\n\r\n",
       "error: response header too large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.raw), c.want) << c.name;
    // The same bytes one at a time: no state may depend on how they arrive.
    EXPECT_EQ(read(c.raw, 1), c.want) << c.name << " (byte by byte)";
  }
}

// Accepts plain http with a literal loopback address, any of 127.x.x.x or [::1]. The host comes
// back without brackets, the port defaults to 80, an empty path becomes "/", also in front of a
// query, and the fragment is dropped. The name localhost is refused as well, as are user info,
// port 0, an empty port and a blank in the target.
TEST(HttpURL, LoopbackOnly) {
  struct Case {
    const char* url;
    const char* want;  // host|port|target, or "" for not ours
  } cases[] = {
      {"http://127.0.0.1:8899/api/v1/status", "127.0.0.1|8899|/api/v1/status"},
      {"HTTP://127.1.2.3", "127.1.2.3|80|/"},
      {"http://[::1]:8080/x?y=1#frag", "::1|8080|/x?y=1"},
      {"http://127.0.0.1:8899?q", "127.0.0.1|8899|/?q"},
      {"https://127.0.0.1/", ""},
      {"http://localhost:8899/", ""},
      {"http://10.0.0.1/", ""},
      {"http://[2001:db8::1]/", ""},
      {"http://user@127.0.0.1/", ""},
      {"http://127.0.0.1:0/", ""},
      {"http://127.0.0.1:99999/", ""},
      {"http://127.0.0.1:/", ""},
      {"http://127.0.0.1/a b", ""},
  };
  for (const auto& c : cases) {
    auto u = orv::http::parseLoopbackURL(c.url);
    // A refused URL gives an empty optional, which turns into the "" of the table.
    std::string got = u ? u->ep.host + "|" + std::to_string(u->ep.port) + "|" + u->target : "";
    EXPECT_EQ(got, c.want) << c.url;
  }
}

// A UNIX socket server that answers each connection with `reply` (or
// nothing), in a thread of its own.
class Server {
 public:
  explicit Server(std::string reply, bool silent = false) : reply_(std::move(reply)), silent_(silent) {
    char tmpl[] = "/tmp/orv-http-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/s";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path has 22 characters, which leaves plenty of room in sun_path.
    std::strcpy(a.sun_path, path_.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // The socket is already bound and listening, so a client can connect as soon as the
    // constructor returns, even before the thread reaches accept. The thread serves one connection
    // and ends, so a test needs a new Server for a second request.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      // Reads once, so request_ holds what the first recv delivers, up to 4096 bytes. The requests
      // here are far smaller.
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) request_.assign(buf, static_cast<size_t>(n));
      if (!silent_) {
        // MSG_NOSIGNAL turns a client that has already gone into a failed send; otherwise SIGPIPE
        // would end the whole test program.
        ssize_t w = ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        (void)w;
      } else {
        while (!done_) usleep(10000);
      }
      ::close(c);
    });
  }
  ~Server() {
    // Must be set before the join, or a silent server would keep polling and the join would hang.
    // The shutdown that follows wakes a thread still blocked in accept because no client came. The
    // descriptor is closed only after the thread has ended.
    done_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  orv::http::Endpoint endpoint() const { return {.unixPath = path_, .host = "", .port = 0}; }
  // Set by the server thread before it sends the reply.
  std::string request_;

 private:
  std::string reply_, dir_, path_;
  bool silent_;
  int fd_;
  // Atomic because the destructor sets it while the server thread polls it.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(HttpGet, OverUnixSocket) {
  using namespace std::chrono_literals;
  std::string got;
  {
    Server s("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]");
    auto r = orv::http::get(s.endpoint(), "docker", "/images/json", orv::http::Clock::now() + 10s, 1024);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.resp.status, 200);
    EXPECT_EQ(r.resp.body, "[]");
    got = s.request_;
  }
  // Compares the request byte for byte, so header order and the closing blank line count too.
  EXPECT_EQ(got, "GET /images/json HTTP/1.1\r\nHost: docker\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpGet, FailuresAreNamed) {
  using namespace std::chrono_literals;
  {
    // This server takes the connection and the request but sends nothing, so only the deadline can
    // end the call.
    Server s("", true);
    auto t0 = orv::http::Clock::now();
    auto r = orv::http::get(s.endpoint(), "x", "/", t0 + 200ms, 1024);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.err, "request timed out");
    // Checks that get() did not give up early. There is no upper limit, which a slow machine could
    // miss.
    EXPECT_GE(orv::http::Clock::now() - t0, 200ms);
  }
  auto refused = orv::http::get({.unixPath = "/nonexistent/sock", .host = "", .port = 0}, "x", "/",
                                orv::http::Clock::now() + 5s, 1024);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.err.rfind("connect: ", 0), 0u) << refused.err;
  // Relies on nothing listening on TCP port 1, so that the connection is refused at once instead
  // of running into the deadline.
  auto tcp = orv::http::get({.unixPath = "", .host = "127.0.0.1", .port = 1}, "x", "/",
                            orv::http::Clock::now() + 5s, 1024);
  ASSERT_FALSE(tcp.ok());
  EXPECT_EQ(tcp.err, "connect: Connection refused");
}

}  // namespace
