// The listen and restart loop of the endpoint: the Run thread binds the
// listener (IPv4 first) and hands it to the event loops, which accept on it
// themselves, then watches it and starts anew when it breaks.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include <orv/text.h>

#include "httpsrv/server.h"
#include "logging/logger.h"

namespace orvd::httpsrv {

namespace {

// Error text in lower case, as every log line is ("address already in use").
std::string errnoText(int err) {
  std::string s = orv::text::errnoText(err);
  if (!s.empty()) s[0] = orv::text::lowerASCII(s[0]);
  return s;
}

// Splits "host:port" or "[v6]:port".
bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return true;
}

// An owned descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<const addrinfo*> listenOrder(const addrinfo* list) {
  std::vector<const addrinfo*> order;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next)
    if (ai->ai_family == AF_INET) order.push_back(ai);
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next)
    if (ai->ai_family != AF_INET) order.push_back(ai);
  return order;
}

namespace {

// A listening TCP socket on addr, or the error text.
bool openListener(const std::string& addr, Fd& out, std::string& err) {
  std::string host, port;
  if (!splitHostPort(addr, host, port)) {
    err = "listen tcp " + addr + ": missing port in address";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    err = "listen tcp " + addr + ": lookup " + host + ": " + gai_strerror(rc);
    return false;
  }
  err.clear();
  for (const addrinfo* ai : listenOrder(res)) {
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (fd.fd < 0) {
      err = "listen tcp " + addr + ": socket: " + errnoText(errno);
      continue;
    }
    int one = 1;
    setsockopt(fd.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      err = "listen tcp " + addr + ": bind: " + errnoText(errno);
      continue;
    }
    if (::listen(fd.fd, SOMAXCONN) != 0) {
      err = "listen tcp " + addr + ": listen: " + errnoText(errno);
      continue;
    }
    out = std::move(fd);
    freeaddrinfo(res);
    return true;
  }
  freeaddrinfo(res);
  if (err.empty()) err = "listen tcp " + addr + ": no usable address";
  return false;
}

}  // namespace

void Server::Run() {
  for (;;) {
    Fd listener;
    std::string err;
    while (!openListener(Addr, listener, err)) {
      logging::Printf("http: listen %s failed: %s (retry in 60s)", Addr.c_str(), err.c_str());
      std::this_thread::sleep_for(listenRetry);
    }

    // Listening from here: the kernel queues connections until the loops,
    // once started, accept them.
    logging::Printf("http: listening on %s", Addr.c_str());
    std::string why;
    if (MHD_Daemon* d = startLoops(listener.fd)) {
      why = watch(listener.fd);
      MHD_stop_daemon(d);
    } else {
      why = "cannot start the event loops";
    }
    listener = Fd();
    logging::Printf("http: serve stopped: %s (retry in 5s)", why.c_str());
    std::this_thread::sleep_for(serveRetry);
  }
}

// The event loops accept on the listener themselves; this thread only
// waits for the listener to break. Returns why serving stopped.
std::string Server::watch(int lfd) const {
  for (;;) {
    pollfd p{.fd = lfd, .events = 0, .revents = 0};  // errors and hang-ups only
    int n = ::poll(&p, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "accept tcp " + Addr + ": poll: " + errnoText(errno);
    }
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      int soerr = 0;
      socklen_t len = sizeof soerr;
      getsockopt(lfd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      return "accept tcp " + Addr + ": " + (soerr != 0 ? errnoText(soerr) : std::string("listener closed"));
    }
  }
}

}  // namespace orvd::httpsrv
