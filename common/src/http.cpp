// The small HTTP client: one GET over a socket of its own.
#include "orv/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace orv::http {

namespace {

// Closes its descriptor when it goes out of scope, so each early return in get releases the
// socket; a negative fd, as a failed socket call leaves it, is skipped. Do not copy one: both
// copies would close the same descriptor.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Rounds up, so 0.4 ms left gives 1 rather than the 0 that await takes as expired. The cap keeps a
// distant deadline within the int that poll takes.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for `events` on fd until the deadline: false when it passed.
bool await(int fd, short events, Clock::time_point deadline) {
  // An interrupted or timed-out poll comes back here, and the time left is worked out again, so a
  // signal cannot lengthen the wait.
  for (;;) {
    int ms = msLeft(deadline);
    if (ms == 0) return false;
    pollfd p{.fd = fd, .events = events, .revents = 0};
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next call reports the error
  }
}

std::string reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

// One deadline covers connecting, sending and receiving. The socket never blocks: each call is
// tried first and await is entered only when it cannot proceed. An empty err means a response was
// read, whatever its status; a 404 is not an error here.
Result get(const Endpoint& ep, std::string_view host, std::string_view target,
           Clock::time_point deadline, size_t maxBody) {
  auto fail = [](std::string e) { return Result{.resp = {}, .err = std::move(e)}; };
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  if (!ep.unixPath.empty()) {
    auto* un = reinterpret_cast<sockaddr_un*>(&addr);
    // The path must leave one byte free, because the copy below adds no terminator and relies on
    // the zeroed addr for it.
    if (ep.unixPath.size() >= sizeof un->sun_path) return fail("connect: socket path too long");
    un->sun_family = AF_UNIX;
    std::memcpy(un->sun_path, ep.unixPath.data(), ep.unixPath.size());
    addrLen = sizeof(sockaddr_un);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, ep.host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(ep.port);
      addrLen = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, ep.host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(ep.port);
      addrLen = sizeof(sockaddr_in6);
    } else {
      return fail("connect: not a numeric address");
    }
  }
  Socket s{::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) return fail(reason("socket", errno));
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return fail(reason("connect", errno));
    if (!await(s.fd, POLLOUT, deadline)) return fail("request timed out");
    int err = 0;
    socklen_t len = sizeof err;
    // Becoming writable only says that the attempt is over; SO_ERROR tells whether it succeeded.
    getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(reason("connect", err));
  }

  std::string req;
  req.reserve(96 + host.size() + target.size());
  req.append("GET ").append(target).append(" HTTP/1.1\r\nHost: ").append(host);
  req.append("\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  for (size_t sent = 0; sent < req.size();) {
    // With MSG_NOSIGNAL a closed peer shows up as an EPIPE error instead of a SIGPIPE that could
    // end the process. A short send is resumed at `sent`.
    ssize_t n = ::send(s.fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!await(s.fd, POLLOUT, deadline)) return fail("request timed out");
    } else {
      return fail(reason("send", errno));
    }
  }

  ResponseReader reader(maxBody);
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    ResponseReader::State st;
    if (n > 0) {
      st = reader.feed(std::string_view(buf, static_cast<size_t>(n)));
    } else if (n == 0) {
      // A closed connection may be the proper end of the body or a truncation; the reader decides
      // from its phase.
      st = reader.finish();
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!await(s.fd, POLLIN, deadline)) return fail("request timed out");
      continue;
    } else {
      return fail(reason("recv", errno));
    }
    if (st == ResponseReader::State::Done) return Result{.resp = reader.take(), .err = ""};
    if (st == ResponseReader::State::Failed) return fail(reader.error());
  }
}

}  // namespace orv::http
