// The endpoint on a real socket: answers, restarts after the listener
// breaks, and retries a taken port until it frees up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "httpsrv/server.h"

namespace orvd::httpsrv {
namespace {

using namespace std::chrono_literals;

// A port nobody listens on right now.
int freePort() {
  // The port in the zeroed address is 0, so bind lets the kernel pick a free one, and getsockname
  // reads the choice back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One request on a fresh connection; the whole raw response, "" when the
// connection fails.
std::string get(int port, const std::string& method = "GET", const std::string& path = "/api/v1/status") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // Connection: close has the server end the connection after its answer. The read loop depends
    // on it: it runs until read returns 0 and sets no timeout of its own.
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    (void)!write(fd, req.data(), req.size());
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// The part after the first blank line. A response without one, including the "" that get gives for
// a refused connection, yields "".
std::string body(const std::string& resp) {
  size_t p = resp.find("\r\n\r\n");
  return p == std::string::npos ? "" : resp.substr(p + 4);
}

// Calls f about every 20 ms until it returns true or the limit has passed. The deadline is checked
// between calls, so a slow f can run past it and still count.
template <typename F>
bool eventually(F&& f, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The server's listening descriptor, found among ours by its port.
int listenerFd(int port) {
  // Server and test share one process, so the listening socket appears in this process's own
  // descriptor list. The entries "." and ".." become 0 through atoi, which merely queries
  // descriptor 0 again.
  DIR* d = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int acc = 0;
    socklen_t alen = sizeof acc;
    // The port alone is not enough: accepted connections have the same local port as their
    // listener. SO_ACCEPTCONN is nonzero just for a socket in the listening state.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &alen) == 0 && acc)
      found = fd;
  }
  closedir(d);
  return found;
}

// The thread's lambda holds its own shared_ptr, so the Server stays alive after the test body
// drops its copy. Both retry times are set before the thread starts, because Run may read them at
// once.
std::shared_ptr<Server> start(int port) {
  auto s = std::make_shared<Server>("127.0.0.1:" + std::to_string(port));
  s->listenRetry = 200ms;
  s->serveRetry = 200ms;
  std::thread([s] { s->Run(); }).detach();  // lives until the test ends
  return s;
}

TEST(ServerLive, AnswersAndRestartsAfterTheListenerBreaks) {
  int port = freePort();
  ::testing::internal::CaptureStderr();
  auto s = start(port);
  // Run starts on another thread, so the first connections may be refused. get returns "" for
  // those and the polling goes on.
  ASSERT_TRUE(eventually([&] { return !get(port).empty(); }));
  EXPECT_EQ(body(get(port)), R"({"error":"no snapshot yet"})");
  s->Set(std::make_shared<const std::string>(R"({"v":1,"x":"<&>"})"));
  std::string ok = get(port);
  // rfind with position 0 matches at the start of the string alone, so this tests the prefix of
  // the status line.
  EXPECT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
  EXPECT_NE(ok.find("Cache-Control: no-store"), std::string::npos);
  // The characters <, & and > come back unescaped: the body is the published text, byte for byte.
  EXPECT_EQ(body(ok), R"({"v":1,"x":"<&>"})");
  EXPECT_EQ(body(get(port, "POST")), R"({"error":"method not allowed"})");
  EXPECT_EQ(body(get(port, "GET", "/api/v1/status/")), "404 page not found\n");
  // An encoded NUL makes another path, not a shorter one.
  EXPECT_EQ(body(get(port, "GET", "/api/v1/status%00x")), "404 page not found\n");
  // %73 is the letter s, so the path has to be decoded before it is compared with the route.
  EXPECT_EQ(body(get(port, "GET", "/api/v1/%73tatus")), R"({"v":1,"x":"<&>"})");
  // The absolute form of the target names the same path.
  EXPECT_EQ(body(get(port, "GET", "http://127.0.0.1/api/v1/status")), R"({"v":1,"x":"<&>"})");
  EXPECT_EQ(body(get(port, "GET", "http://127.0.0.1/api/v1/status/")), "404 page not found\n");
  EXPECT_EQ(body(get(port, "GET", "http://127.0.0.1")), "404 page not found\n");

  int fd = listenerFd(port);
  ASSERT_GE(fd, 0);
  // Shutting the socket down makes the server's pending accept fail while the descriptor stays
  // open and in the server's hands. Closing it here instead could let its number be reused under
  // the server.
  shutdown(fd, SHUT_RDWR);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(eventually([&] { return body(get(port)) == R"({"v":1,"x":"<&>"})"; }));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("http: serve stopped: "), std::string::npos) << log;
  // The text says 5s although start set serveRetry to 200ms, so the wording in the log does not
  // follow the value used in this test.
  EXPECT_NE(log.find("(retry in 5s)"), std::string::npos) << log;
  // The first message comes from the initial start. The search from first + 1 has to find a second
  // one, which proves that the server opened a listener again.
  size_t first = log.find("http: listening on 127.0.0.1:" + std::to_string(port));
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("http: listening on", first + 1), std::string::npos) << "listening again: " << log;
}

TEST(ServerLive, RetriesATakenPort) {
  int port = freePort();
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The blocker really listens, so the server's own bind to the same address and port fails with
  // "address already in use".
  ASSERT_EQ(listen(blocker, 1), 0);

  ::testing::internal::CaptureStderr();
  auto s = start(port);
  s->Set(std::make_shared<const std::string>("{}"));
  // With a retry time of 200 ms the attempts fall at about 0, 200 and 400 ms, all before the port
  // is released.
  std::this_thread::sleep_for(500ms);  // two or three failed attempts
  close(blocker);
  ASSERT_TRUE(eventually([&] { return body(get(port)) == "{}"; }));
  std::string log = ::testing::internal::GetCapturedStderr();
  // As with the other retry message, the expected 60s is independent of the 200 ms set in start.
  std::string line = "http: listen 127.0.0.1:" + std::to_string(port) + " failed: listen tcp 127.0.0.1:" +
                     std::to_string(port) + ": bind: address already in use (retry in 60s)";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(log.find("http: listening on"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvd::httpsrv
