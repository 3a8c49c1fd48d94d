// An in-process stand-in for the container engine's HTTP API on a UNIX
// socket, for the docker collector tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvd::collect::testing {

// A minimal HTTP/1.1 engine on a UNIX socket: answers each path from a
// table, keeps connections open, counts accepted connections.
class FakeEngine {
 public:
  // With hang set, the request is recorded but gets no reply and the connection stays open, which
  // makes the client run into its time limit.
  struct Answer {
    int status = 200;
    std::string body;
    bool hang = false;
  };

  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns. A leftover file at the path would make bind fail, hence the unlink.
  explicit FakeEngine(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { loop(); });
  }
  // The thread must be joined before the listening socket is closed, because loop() still polls
  // it.
  ~FakeEngine() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  void set(const std::string& path, Answer a) {
    std::lock_guard l(mu_);
    answers_[path] = std::move(a);
  }
  int connections() const { return connections_; }
  // Returns a copy made under the lock, since the server thread may still be appending.
  std::vector<std::string> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void loop() {
    std::vector<int> clients;
    // Holds the bytes received for each descriptor until a request is complete, as one read may
    // end in the middle of the headers.
    std::map<int, std::string> buf;
    while (!stop_) {
      std::vector<pollfd> p{{fd_, POLLIN, 0}};
      for (int c : clients) p.push_back({c, POLLIN, 0});
      // The 20 ms timeout bounds how long a stop request goes unnoticed when no traffic arrives.
      if (::poll(p.data(), p.size(), 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          clients.push_back(c);
          connections_++;
        }
      }
      // Walks the polled list and not clients, which changes inside the loop. A connection
      // accepted just above is polled in the next round.
      for (size_t i = 1; i < p.size(); i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        int c = p[i].fd;
        char tmp[4096];
        ssize_t n = ::read(c, tmp, sizeof tmp);
        if (n <= 0) {
          ::close(c);
          std::erase(clients, c);
          continue;
        }
        std::string& b = buf[c];
        b.append(tmp, n);
        size_t end;
        // Takes every complete request in the buffer; a blank line ends it, as no body is
        // expected.
        while ((end = b.find("\r\n\r\n")) != std::string::npos) {
          std::string line = b.substr(0, b.find("\r\n"));
          b.erase(0, end + 4);
          // From "GET /info HTTP/1.1" this leaves "/info".
          std::string target = line.substr(line.find(' ') + 1);
          target = target.substr(0, target.find(' '));
          Answer a;
          {
            std::lock_guard l(mu_);
            requests_.push_back(target);
            auto it = answers_.find(target);
            a = it == answers_.end() ? Answer{404, "{}"} : it->second;
          }
          if (a.hang) continue;
          // The connection stays open after a reply, so the length is what tells the client where
          // the body ends.
          std::string resp = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Length: " +
                             std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
          (void)!::write(c, resp.data(), resp.size());
        }
      }
    }
    for (int c : clients) ::close(c);
  }

  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards answers_ and requests_, which the test thread and the server thread share.
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requests_;
};

}  // namespace orvd::collect::testing
