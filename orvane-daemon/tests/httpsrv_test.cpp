/*
 * Calls Server::Handler directly with a method and a path and checks the Reply, so no request
 * travels over a socket. Set publishes a document as a shared pointer; the status route hands out
 * that same pointer, while the metrics route passes the text through the renderer stored in
 * s.metrics and keeps the result until the next Set. Tests therefore depend on order: replies
 * before the first Set are 503, and render counts add up across a test. The last test checks the
 * order in which resolved addresses are tried.
 */
#include "httpsrv/server.h"

#include <netdb.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace orvd::httpsrv {
namespace {

TEST(Handler, Routes) {
  Server s("127.0.0.1:0");
  struct Case {
    const char* method;
    const char* path;
    unsigned status;
    const char* body;
  } before[] = {
      {"GET", "/api/v1/status", 503, R"({"error":"no snapshot yet"})"},
      {"POST", "/api/v1/status", 405, R"({"error":"method not allowed"})"},
      {"HEAD", "/api/v1/status", 405, R"({"error":"method not allowed"})"},
      {"get", "/api/v1/status", 405, R"({"error":"method not allowed"})"},
      {"GET", "/api/v1/status/", 404, "404 page not found\n"},
      {"GET", "/", 404, "404 page not found\n"},
      {"DELETE", "/other", 404, "404 page not found\n"},
  };
  // These rows run before the first Set, hence the 503. Paths match exactly, so a trailing slash
  // gives 404, and an unknown path gives 404 whatever the method. A known path with another method
  // gives 405, and "get" counts as another method because case matters.
  for (const Case& c : before) {
    Reply r = s.Handler(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
  }
  EXPECT_EQ(s.Handler("GET", "/api/v1/status").headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));

  auto doc = std::make_shared<const std::string>(R"({"v":1})");
  // Keeps the address of the string, so the check below can tell sharing from an equal copy.
  const std::string* bytes = doc.get();
  s.Set(doc);
  Reply r = s.Handler("GET", "/api/v1/status");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.doc.get(), bytes) << "the published bytes are shared, not copied";
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                                          {"Cache-Control", "no-store"}}));
  // A request that holds the old document keeps it whole after a new Set.
  s.Set(std::make_shared<const std::string>(R"({"v":2})"));
  EXPECT_EQ(*r.doc, R"({"v":1})");
  EXPECT_EQ(*s.Handler("GET", "/api/v1/status").doc, R"({"v":2})");
}

// The metrics route renders each published document once, on the first
// request for it, and only exists while a renderer is set.
TEST(Handler, MetricsRoute) {
  Server s("127.0.0.1:0");
  EXPECT_EQ(s.Handler("GET", "/metrics").status, 404u) << "no renderer, no route";

  int renders = 0;
  // Counts its calls, which is how the test sees whether a reply was rendered or reused. The text
  // "bad" stands for a document that cannot be rendered.
  s.metrics = [&](std::string_view doc, const metrics::Counters&) -> std::optional<std::string> {
    ++renders;
    if (doc == "bad") return std::nullopt;
    return "m " + std::string(doc) + "\n";
  };
  EXPECT_EQ(s.Handler("GET", "/metrics").status, 503u);
  EXPECT_EQ(s.Handler("GET", "/metrics").body, R"({"error":"no snapshot yet"})");
  // HEAD is left out because this route accepts it, unlike the status route.
  for (const char* m : {"POST", "PUT", "get"}) {
    Reply r = s.Handler(m, "/metrics");
    EXPECT_EQ(r.status, 405u) << m;
    EXPECT_EQ(r.body, R"({"error":"method not allowed"})") << m;
  }
  EXPECT_EQ(s.Handler("GET", "/metrics/").status, 404u);
  // Neither the 503 nor the 405 and 404 replies may reach the renderer.
  EXPECT_EQ(renders, 0);

  s.Set(std::make_shared<const std::string>("1"));
  // Handler returns the full document for HEAD as well, and the three requests share one render.
  for (const char* m : {"GET", "HEAD", "GET"}) {
    Reply r = s.Handler(m, "/metrics");
    EXPECT_EQ(r.status, 200u) << m;
    ASSERT_TRUE(r.doc) << m;
    EXPECT_EQ(*r.doc, "m 1\n");
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}, {"Cache-Control", "no-store"}}));
  }
  EXPECT_EQ(renders, 1) << "one render per published document";
  EXPECT_EQ(*s.Handler("GET", "/api/v1/status").doc, "1") << "the status route is unchanged";

  s.Set(std::make_shared<const std::string>("2"));
  EXPECT_EQ(*s.Handler("GET", "/metrics").doc, "m 2\n");
  EXPECT_EQ(renders, 2);

  // A document that cannot be rendered is an error, not an empty scrape,
  // and is not rendered again for every request.
  s.Set(std::make_shared<const std::string>("bad"));
  // The first pass renders and fails; the second repeats the 500 from the remembered failure, so
  // the count goes from 2 to 3 and not to 4.
  for (int i = 0; i < 2; ++i) {
    Reply r = s.Handler("GET", "/metrics");
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(r.body, R"({"error":"cannot render metrics"})");
  }
  EXPECT_EQ(renders, 3);
}

// "localhost" resolves to ::1 first on most systems; the listener must
// still take 127.0.0.1, where the readers of the endpoint connect.
TEST(ListenOrder, IPv4AddressesFirst) {
  // Empty braces zero the structs, so v4b, whose ai_next is not set, ends the chain v6a, v4a, v6b,
  // v4b.
  addrinfo v6a{}, v4a{}, v6b{}, v4b{};
  v6a.ai_family = AF_INET6;
  v4a.ai_family = AF_INET;
  v6b.ai_family = AF_INET6;
  v4b.ai_family = AF_INET;
  v6a.ai_next = &v4a;
  v4a.ai_next = &v6b;
  v6b.ai_next = &v4b;
  // Within each family the order of the chain is kept. The result points at the caller's own
  // nodes, so the address list must not be freed while the result is in use.
  EXPECT_EQ(listenOrder(&v6a), (std::vector<const addrinfo*>{&v4a, &v4b, &v6a, &v6b}));
  EXPECT_EQ(listenOrder(&v6b), (std::vector<const addrinfo*>{&v4b, &v6b}));
  EXPECT_TRUE(listenOrder(nullptr).empty());
}

}  // namespace
}  // namespace orvd::httpsrv
