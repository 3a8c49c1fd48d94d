/*
 * Exercises the daemon status client against a throwaway loopback server, and the body check on
 * its own. Each server case builds a TinyServer, hands its URL to a Client and compares the
 * returned body or error text. The host in the URL picks the transport, so the size cases run once
 * per host and hold both transports to the same results. Leaving the scope joins the server thread
 * before the next case starts.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "daemonfwd/client.h"

namespace orvapi::daemonfwd {
namespace {

// One-connection-at-a-time HTTP server on loopback answering every request
// with a fixed status and body, or never answering at all.
class TinyServer {
 public:
  TinyServer(int status, std::string body, bool hang = false)
      : status_(status), body_(std::move(body)), hang_(hang) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname below
    // reads it back for url().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, once fd_ is listening and every member is set, because serve() uses them at
    // once. A client that connects earlier waits in the listen queue.
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyServer() {
    stop_ = true;
    // stop_ is already set when shutdown wakes a blocked accept, so serve() returns and the join
    // below can finish.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  // 127.0.0.1 takes the small client; a host name takes libcurl.
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + "/api/v1/status";
  }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      if (hang_) {
        // Keeps the connection open without a reply until the client gives up and closes it, which
        // makes read return 0.
        while (!stop_ && read(c, buf, sizeof buf) > 0) {
        }
      } else {
        std::string resp = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " +
                           std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        size_t done = 0;
        while (done < resp.size()) {
          ssize_t n = write(c, resp.data() + done, resp.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  int status_;
  std::string body_;
  bool hang_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The opening part takes 8 bytes and the closing part 2, so n = 12 gets two x's. n must be at
// least 10, or the unsigned subtraction wraps.
std::string objectOfSize(size_t n) {
  std::string s = "{\"pad\":\"";
  s.append(n - s.size() - 2, 'x');
  return s + "\"}";
}

TEST(DaemonFwd, ForwardsObjectsUpToTheCap) {
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    {
      TinyServer srv(200, objectOfSize(kMaxBody));
      auto r = Client::New(srv.url(host)).Status();
      ASSERT_TRUE(r.ok()) << *r.err;
      EXPECT_EQ(r.body.size(), kMaxBody);
    }
    {
      // The cap is inclusive: kMaxBody passes above, one byte more fails.
      TinyServer srv(200, objectOfSize(kMaxBody + 1));
      EXPECT_EQ(Client::New(srv.url(host)).Status().err, "daemon payload too large");
    }
    {
      TinyServer srv(200, objectOfSize(4 * kMaxBody));
      EXPECT_EQ(Client::New(srv.url(host)).Status().err, "daemon payload too large");
    }
    {
      // Blanks around the object are dropped, those inside it are kept.
      TinyServer srv(200, " \n{\"a\": [1, 2]}\r\n");
      EXPECT_EQ(Client::New(srv.url(host)).Status().body, "{\"a\": [1, 2]}");
    }
  }
}

TEST(DaemonFwd, BodyChecks) {
  for (const char* body : {"[1]", "\"s\"", "{} {}", "{", "", "null"})
    EXPECT_EQ(checkBody(body, false).err, "daemon payload not a json object") << body;
  // The explicit length 5 keeps the NUL and the second object in the string; without it the text
  // would end at the NUL and pass as "{}".
  EXPECT_EQ(checkBody(std::string("{}\0{}", 5), false).err, "daemon payload not a json object");
  EXPECT_TRUE(checkBody("{}", false).ok());
  EXPECT_EQ(checkBody("{}", true).err, "daemon payload too large");
}

TEST(DaemonFwd, HTTPAndTransportFailures) {
  {
    TinyServer srv(503, "{}");
    EXPECT_EQ(Client::New(srv.url()).Status().err, "daemon http 503");
  }
  {
    TinyServer srv(200, "", /*hang=*/true);
    auto r = Client::New(srv.url()).Status();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err->find("timed out"), std::string::npos) << *r.err;
  }
  {
    TinyServer srv(200, "{}");
    // a deadline already passed fails before any request
    auto r = Client::New(srv.url()).Status(Clock::now() - std::chrono::milliseconds(1));
    EXPECT_NE(r.err->find("deadline"), std::string::npos);
  }
  auto refused = Client::New("http://127.0.0.1:1/api/v1/status").Status();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.err->starts_with("Get \"http://127.0.0.1:1/api/v1/status\": ")) << *refused.err;
  EXPECT_FALSE(Client::New("http://[bad").Status().ok());
}

}  // namespace
}  // namespace orvapi::daemonfwd
