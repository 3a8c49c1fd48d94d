// The status endpoint: hands out the last published document over HTTP.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


#include "metrics/metrics.h"
#include "paths.h"

struct MHD_Daemon;
struct MHD_Response;
struct addrinfo;

namespace orvd::httpsrv {

// A published document. Never changed once published; shared read-only by
// the main loop, the file writer and every response in flight.
using Document = std::shared_ptr<const std::string>;

// Turns a published document and the counters published with it into the
// metrics text; nullopt when it cannot.
using Renderer = std::function<std::optional<std::string>(std::string_view document, const metrics::Counters&)>;

// What the router answers for one request.
struct Reply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // error bodies; empty for 200
  Document doc;      // the document (or its metrics), for 200
};

class Server {
 public:
  explicit Server(std::string addr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // TCP listen address, host:port or [IPv6]:port.
  std::string Addr;
  // Waits after a failed listen and after serving stopped. Tests shorten them.
  std::chrono::milliseconds listenRetry = paths::httpListenRetry;
  std::chrono::milliseconds serveRetry = paths::httpServeRetry;
  // Event loops, one thread each, all accepting on the one listener.
  unsigned threads = 2;
  // Renders the metrics route from the published document, once per
  // published document, on the first request for it. Empty: no such route.
  // Set before Run.
  Renderer metrics;

  // Publishes a document and its cycle's counters; takes ownership of them.
  // Called by the main loop; requests in flight keep the document they
  // started with.
  void Set(Document doc, metrics::Counters counters = {});
  // The request router: the status route, any method, and the metrics
  // route when a renderer is set; 404 for every other path.
  Reply Handler(std::string_view method, std::string_view path) const;
  // Listens and serves for ever: retries the listener every listenRetry,
  // restarts serving every serveRetry after it stops. Never returns.
  [[noreturn]] void Run();

  // The published document (null before the first Set).
  Document current() const;

  struct Published;  // a document with its publication number

 private:
  friend struct Callbacks;
  // The event loops serving listenFd (which stays open for the caller to
  // close), or null.
  MHD_Daemon* startLoops(int listenFd);
  std::string watch(int listenFd) const;
  // The published document. A mutex rather than atomic<shared_ptr>: GCC
  // 12's version releases its inner lock with relaxed order on load, which
  // ThreadSanitizer reports as a race; a thread takes this lock only when
  // version_ says the document changed.
  std::shared_ptr<const Published> loadData() const;
  mutable std::mutex dataMu_;
  std::shared_ptr<const Published> data_;  // guarded by dataMu_
  // Number of the document in data_, for the event-loop threads' response
  // caches: checking it costs a request no write to shared memory.
  std::atomic<uint64_t> version_{0};
  MHD_Response* notFound_ = nullptr;
  MHD_Response* notAllowed_ = nullptr;
  MHD_Response* noSnapshot_ = nullptr;
};

std::unique_ptr<Server> New(std::string addr);

// The resolved addresses of the listen host in the order they are tried:
// IPv4 ones first, so that a host name such as "localhost" listens where
// local readers look first (127.0.0.1), then the rest, each in list order.
std::vector<const addrinfo*> listenOrder(const addrinfo* list);

// An error reply: Content-Type, status, then {"error":"<message>"}. The
// message is a fixed text without quotes and is not escaped.
Reply writeErr(unsigned status, std::string_view message);

}  // namespace orvd::httpsrv
