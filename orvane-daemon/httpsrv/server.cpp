// The endpoint on libmicrohttpd: event-driven (epoll) loops inside the
// library serve every connection; this file supplies the router, the
// connection time limits, and the listen, accept and restart loop. The
// Run thread accepts and deals the connections out to the loops in turn.
#include "httpsrv/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <orv/text.h>

#include "logging/logger.h"
#include "metrics/metrics.h"

namespace orvd::httpsrv {

namespace {

constexpr std::string_view jsonType = "application/json";

// Error text in lower case, as every log line is ("address already in use").
std::string errnoText(int err) {
  std::string s = orv::text::errnoText(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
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

MHD_Response* staticResponse(const Reply& r) {
  MHD_Response* resp = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                                       MHD_RESPMEM_MUST_COPY);
  for (const auto& [k, v] : r.headers) MHD_add_response_header(resp, k.c_str(), v.c_str());
  return resp;
}

void releaseDocument(void* cls) { delete static_cast<Document*>(cls); }

// The router's decision for one request, before any document is looked at.
enum class Route { NotFound, NotAllowed, Status, Metrics };

// The path of a request target: as sent for the usual origin form
// ("/api/v1/status"), the part after the authority for the absolute form
// ("http://127.0.0.1:8899/api/v1/status"), which a server must accept too.
std::string_view requestPath(std::string_view target) {
  if (target.empty() || target.front() == '/') return target;
  size_t sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(target[0])))
    return target;
  for (char c : target.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return target;
  size_t slash = target.find('/', sep + 3);
  return slash == std::string_view::npos ? std::string_view() : target.substr(slash);
}

// The route table. Method names compare exactly (case-sensitive).
Route route(std::string_view method, std::string_view path, bool metrics) {
  if (path == paths::statusRoute) return method == "GET" ? Route::Status : Route::NotAllowed;
  if (metrics && path == paths::metricsRoute)
    return method == "GET" || method == "HEAD" ? Route::Metrics : Route::NotAllowed;
  return Route::NotFound;
}

constexpr std::string_view renderFailed = "cannot render metrics";

}  // namespace

struct Server::Published {
  Document doc;
  uint64_t version = 0;

  // The metrics of doc, rendered by the first request that asks for them;
  // later requests for the same document share the text. Null when doc is
  // null or cannot be rendered.
  const Document& metricsOf(const Renderer& render) const {
    std::call_once(metricsOnce, [&] {
      if (!doc) return;
      if (std::optional<std::string> t = render(*doc)) metrics = std::make_shared<const std::string>(std::move(*t));
    });
    return metrics;
  }

 private:
  mutable std::once_flag metricsOnce;
  mutable Document metrics;
};

namespace {

// The 200 reply over the current document's bytes, one per event-loop
// thread: requests of one thread share it without touching the reference
// counts other threads use. Rebuilt when a new document is published.
struct ThreadResponse {
  const Server* server = nullptr;
  uint64_t version = 0;
  MHD_Response* resp = nullptr;

  void reset(const Server* s, uint64_t v, const Document& doc) {
    if (resp) MHD_destroy_response(resp);
    server = s;
    version = v;
    resp = nullptr;
    if (!doc) return;
    // The response reads the bytes in place and keeps the document alive
    // until the last connection using it is done.
    auto* keep = new Document(doc);
    resp = MHD_create_response_from_buffer_with_free_callback_cls(
        doc->size(), const_cast<char*>(doc->data()), releaseDocument, keep);
    MHD_add_response_header(resp, "Content-Type", "application/json");
    MHD_add_response_header(resp, "Cache-Control", "no-store");
  }
  ~ThreadResponse() {
    if (resp) MHD_destroy_response(resp);
  }
};

thread_local ThreadResponse threadResponse;

}  // namespace

// libmicrohttpd callbacks. They run on the library's event-loop threads.
struct Callbacks {
  static MHD_Result access(void* cls, MHD_Connection* conn, const char* url, const char* method,
                           const char* /*version*/, const char* /*upload*/, size_t* uploadSize,
                           void** reqCls) {
    const Server* s = static_cast<const Server*>(cls);
    // First call: the header is in. From here the connection is limited
    // only by the idle time (any body, the response, then keep-alive until
    // the next request). Answering only once the request has been read
    // whole keeps the connection open for the next one.
    if (*reqCls == nullptr) {
      *reqCls = conn;
      MHD_set_connection_option(conn, MHD_CONNECTION_OPTION_TIMEOUT,
                                static_cast<unsigned>(paths::httpIdleTimeout.count()));
      return MHD_YES;
    }
    if (*uploadSize != 0) {  // a request body is read and dropped
      *uploadSize = 0;
      return MHD_YES;
    }
    switch (route(method, requestPath(url), static_cast<bool>(s->metrics))) {
      case Route::NotFound:
        return MHD_queue_response(conn, MHD_HTTP_NOT_FOUND, s->notFound_);
      case Route::NotAllowed:
        return MHD_queue_response(conn, MHD_HTTP_METHOD_NOT_ALLOWED, s->notAllowed_);
      case Route::Metrics:
        return scrape(s, conn);
      case Route::Status:
        break;
    }
    // One look at the holder per request: the response carries one whole
    // document, the one this thread last saw published.
    ThreadResponse& tr = threadResponse;
    uint64_t v = s->version_.load(std::memory_order_acquire);
    if (tr.server != s || tr.version != v) {
      std::shared_ptr<const Server::Published> pub = s->loadData();
      tr.reset(s, pub->version, pub->doc);
    }
    if (!tr.resp) return MHD_queue_response(conn, MHD_HTTP_SERVICE_UNAVAILABLE, s->noSnapshot_);
    return MHD_queue_response(conn, MHD_HTTP_OK, tr.resp);
  }

  // Scrapes come every few seconds at most: a response per request over
  // the shared text is cheap enough and keeps the status path untouched.
  static MHD_Result scrape(const Server* s, MHD_Connection* conn) {
    std::shared_ptr<const Server::Published> pub = s->loadData();
    if (!pub->doc) return MHD_queue_response(conn, MHD_HTTP_SERVICE_UNAVAILABLE, s->noSnapshot_);
    const Document& text = pub->metricsOf(s->metrics);
    MHD_Response* resp = nullptr;
    unsigned status = MHD_HTTP_OK;
    if (text) {
      auto* keep = new Document(text);
      resp = MHD_create_response_from_buffer_with_free_callback_cls(
          text->size(), const_cast<char*>(text->data()), releaseDocument, keep);
      MHD_add_response_header(resp, "Content-Type", metrics::contentType);
      MHD_add_response_header(resp, "Cache-Control", "no-store");
    } else {
      status = MHD_HTTP_INTERNAL_SERVER_ERROR;
      resp = staticResponse(writeErr(status, renderFailed));
    }
    MHD_Result r = MHD_queue_response(conn, status, resp);
    MHD_destroy_response(resp);  // the connection holds its own reference
    return r;
  }

  // A new request line: its header must come within the header limit.
  static void* uri(void* /*cls*/, const char* /*uri*/, MHD_Connection* conn) {
    MHD_set_connection_option(conn, MHD_CONNECTION_OPTION_TIMEOUT,
                              static_cast<unsigned>(paths::httpHeaderTimeout.count()));
    return nullptr;
  }

  // A new connection waits at most the header limit for its first request.
  static void connection(void* /*cls*/, MHD_Connection* conn, void** /*socketCtx*/,
                         MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
      MHD_set_connection_option(conn, MHD_CONNECTION_OPTION_TIMEOUT,
                                static_cast<unsigned>(paths::httpHeaderTimeout.count()));
  }

  // %HH escapes decoded as the library would, except that a path holding
  // an encoded NUL stays as sent: the handler sees the path only up to its
  // first NUL, and "/api/v1/status%00x" is not the status route.
  static size_t unescape(void* /*cls*/, MHD_Connection* /*conn*/, char* s) {
    std::string sent = s;
    size_t n = MHD_http_unescape(s);
    if (std::memchr(s, '\0', n) == nullptr) return n;
    std::memcpy(s, sent.c_str(), sent.size() + 1);
    return sent.size();
  }

  static void log(void* /*cls*/, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    logging::Printf("http: %s", buf);
  }
};

// The router's answer for every path but the status route.
static Reply notFound() {
  Reply r;
  r.status = MHD_HTTP_NOT_FOUND;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = "404 page not found\n";
  return r;
}

Reply writeErr(unsigned status, std::string_view message) {
  Reply r;
  r.headers.emplace_back("Content-Type", jsonType);
  r.status = status;
  r.body = "{\"error\":\"";
  r.body += message;
  r.body += "\"}";
  return r;
}

Server::Server(std::string addr) : Addr(std::move(addr)), data_(std::make_shared<const Published>()) {
  notFound_ = staticResponse(notFound());
  notAllowed_ = staticResponse(writeErr(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed"));
  noSnapshot_ = staticResponse(writeErr(MHD_HTTP_SERVICE_UNAVAILABLE, "no snapshot yet"));
}

Server::~Server() {
  MHD_destroy_response(notFound_);
  MHD_destroy_response(notAllowed_);
  MHD_destroy_response(noSnapshot_);
}

std::unique_ptr<Server> New(std::string addr) { return std::make_unique<Server>(std::move(addr)); }

void Server::Set(Document doc) {
  auto pub = std::make_shared<Published>();
  pub->doc = std::move(doc);
  pub->version = version_.load(std::memory_order_relaxed) + 1;  // only the main loop writes
  uint64_t v = pub->version;
  {
    std::lock_guard lock(dataMu_);
    data_ = std::move(pub);
  }
  version_.store(v, std::memory_order_release);
}

std::shared_ptr<const Server::Published> Server::loadData() const {
  std::lock_guard lock(dataMu_);
  return data_;
}

Document Server::current() const { return loadData()->doc; }

Reply Server::Handler(std::string_view method, std::string_view path) const {
  switch (route(method, path, static_cast<bool>(metrics))) {
    case Route::NotFound:
      return notFound();
    case Route::NotAllowed:
      return writeErr(405, "method not allowed");
    case Route::Metrics: {
      std::shared_ptr<const Published> pub = loadData();
      if (!pub->doc) return writeErr(503, "no snapshot yet");
      const Document& text = pub->metricsOf(metrics);
      if (!text) return writeErr(500, renderFailed);
      Reply r;
      r.status = 200;
      r.headers = {{"Content-Type", metrics::contentType}, {"Cache-Control", "no-store"}};
      r.doc = text;
      return r;
    }
    case Route::Status:
      break;
  }
  Document doc = current();
  if (!doc) return writeErr(503, "no snapshot yet");
  Reply r;
  r.status = 200;
  r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  r.doc = std::move(doc);
  return r;
}

namespace {

// Stops the event loops when the serving round ends.
struct Loops {
  std::vector<MHD_Daemon*> d;
  ~Loops() {
    for (MHD_Daemon* x : d) MHD_stop_daemon(x);
  }
};

// Errors after which accept is simply tried again: the connection went
// away before it was taken, or the network of one peer is unreachable.
bool retryAtOnce(int err) {
  switch (err) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Out of descriptors or memory: worth another try after a pause.
bool retryLater(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

MHD_Daemon* Server::startLoop() {
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC |
                   MHD_USE_ERROR_LOG | MHD_USE_TURBO;
  return MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Callbacks::access, this,
      MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log, nullptr,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(paths::httpIdleTimeout.count()),
      // The library's default limit (about a thousand, the select() bound)
      // and 32 KiB per connection would let a few thousand idle clients
      // lock everyone else out or take a router's memory; the limit is
      // shared out among the loops.
      MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(paths::httpMaxConnections / std::max(threads, 1u)),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, paths::httpConnectionMemory,
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, nullptr,
      MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::uri, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::unescape, nullptr,
      MHD_OPTION_END);
}

void Server::Run() {
  for (;;) {
    Fd listener;
    std::string err;
    while (!openListener(Addr, listener, err)) {
      logging::Printf("http: listen %s failed: %s (retry in 60s)", Addr.c_str(), err.c_str());
      std::this_thread::sleep_for(listenRetry);
    }

    Loops loops;
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
      MHD_Daemon* d = startLoop();
      if (d == nullptr) break;
      loops.d.push_back(d);
    }
    std::string why;
    if (loops.d.size() != std::max(threads, 1u)) {
      why = "cannot start the event loops";
    } else {
      logging::Printf("http: listening on %s", Addr.c_str());
      why = serve(listener.fd, loops.d);
    }
    for (MHD_Daemon* d : std::exchange(loops.d, {})) MHD_stop_daemon(d);
    listener = Fd();
    logging::Printf("http: serve stopped: %s (retry in 5s)", why.c_str());
    std::this_thread::sleep_for(serveRetry);
  }
}

// Accepts connections and hands them to the event loops in turn, so that
// each loop gets its share. Returns why accepting stopped.
std::string Server::serve(int lfd, const std::vector<MHD_Daemon*>& loops) {
  size_t next = 0;
  auto pause = std::chrono::milliseconds(0);
  for (;;) {
    pollfd p{.fd = lfd, .events = POLLIN, .revents = 0};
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
    for (;;) {
      sockaddr_storage addr{};
      socklen_t alen = sizeof addr;
      int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&addr), &alen, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) break;
        if (retryAtOnce(e)) continue;
        if (retryLater(e)) {
          // As a busy server would: back off from 5 ms to 1 s.
          pause = pause.count() == 0 ? std::chrono::milliseconds(5) : std::min(pause * 2, std::chrono::milliseconds(1000));
          logging::Printf("http: accept error: %s; retrying in %lldms", errnoText(e).c_str(),
                          static_cast<long long>(pause.count()));
          std::this_thread::sleep_for(pause);
          continue;
        }
        return "accept tcp " + Addr + ": " + errnoText(e);
      }
      pause = std::chrono::milliseconds(0);
      // The loop owns the socket from here, also when adding fails.
      MHD_add_connection(loops[next], fd, reinterpret_cast<sockaddr*>(&addr), alen);
      next = (next + 1) % loops.size();
    }
  }
}

}  // namespace orvd::httpsrv
