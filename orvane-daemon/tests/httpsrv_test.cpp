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
  for (const Case& c : before) {
    Reply r = s.Handler(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
  }
  EXPECT_EQ(s.Handler("GET", "/api/v1/status").headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));

  auto doc = std::make_shared<const std::string>(R"({"v":1})");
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

// "localhost" resolves to ::1 first on most systems; the listener must
// still take 127.0.0.1, where the readers of the endpoint connect.
TEST(ListenOrder, IPv4AddressesFirst) {
  addrinfo v6a{}, v4a{}, v6b{}, v4b{};
  v6a.ai_family = AF_INET6;
  v4a.ai_family = AF_INET;
  v6b.ai_family = AF_INET6;
  v4b.ai_family = AF_INET;
  v6a.ai_next = &v4a;
  v4a.ai_next = &v6b;
  v6b.ai_next = &v4b;
  EXPECT_EQ(listenOrder(&v6a), (std::vector<const addrinfo*>{&v4a, &v4b, &v6a, &v6b}));
  EXPECT_EQ(listenOrder(&v6b), (std::vector<const addrinfo*>{&v4b, &v6b}));
  EXPECT_TRUE(listenOrder(nullptr).empty());
}

}  // namespace
}  // namespace orvd::httpsrv
