// The endpoint on libmicrohttpd: event-driven (epoll) loops inside the
// library serve every connection; this file supplies the published document,
// the responses, the connection time limits and the loops' settings (the
// listener is in listener.cpp, the route table in route.cpp).
#include "httpsrv/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <orv/text.h>

#include "httpsrv/route.h"
#include "logging/logger.h"
#include "metrics/metrics.h"

namespace orvd::httpsrv {

namespace {

constexpr std::string_view jsonType = "application/json";

MHD_Response* staticResponse(const Reply& r) {
  MHD_Response* resp = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                                       MHD_RESPMEM_MUST_COPY);
  for (const auto& [k, v] : r.headers) MHD_add_response_header(resp, k.c_str(), v.c_str());
  return resp;
}

void releaseDocument(void* cls) { delete static_cast<Document*>(cls); }

constexpr std::string_view renderFailed = "cannot render metrics";

}  // namespace

struct Server::Published {
  Document doc;
  metrics::Counters counters;
  uint64_t version = 0;

  // The metrics of doc, rendered by the first request that asks for them;
  // later requests for the same document share the text. Null when doc is
  // null or cannot be rendered.
  const Document& metricsOf(const Renderer& render) const {
    std::call_once(metricsOnce, [&] {
      if (!doc) return;
      if (std::optional<std::string> t = render(*doc, counters)) metrics = std::make_shared<const std::string>(std::move(*t));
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

void Server::Set(Document doc, metrics::Counters counters) {
  auto pub = std::make_shared<Published>();
  pub->counters = std::move(counters);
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

MHD_Daemon* Server::startLoops(int listenFd) {
  // The library's thread pool: every loop has the listener in its own epoll
  // set and accepts from it, so a new connection is served by the thread
  // that took it, with no hand-off between threads.
  //
  // The library closes the socket it is given when it stops (and when it
  // fails to start), so it gets a duplicate: Run keeps and closes its own.
  // Not quiescing before the stop: with a thread pool, quiescing races a
  // loop that is busy on a broken listener and aborts the process.
  int fd = ::fcntl(listenFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG | MHD_USE_TURBO;
  unsigned pool = std::max(threads, 1u);
  return MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Callbacks::access, this,
      // First, so that the library reports nothing past it.
      MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log, nullptr,
      MHD_OPTION_LISTEN_SOCKET, fd,
      // One loop is no pool: the library then runs it on the daemon itself.
      MHD_OPTION_THREAD_POOL_SIZE, pool > 1 ? pool : 0u,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(paths::httpIdleTimeout.count()),
      // The library's default limit (about a thousand, the select() bound)
      // and 32 KiB per connection would let a few thousand idle clients
      // lock everyone else out or take a router's memory; the library
      // shares the limit out among the loops.
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(paths::httpMaxConnections),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, paths::httpConnectionMemory,
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, nullptr,
      MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::uri, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK, &Callbacks::unescape, nullptr,
      MHD_OPTION_END);
}

}  // namespace orvd::httpsrv
