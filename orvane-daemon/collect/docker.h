// Container summary from the local Docker engine over its UNIX socket.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collect/docker_reply.h"
#include "collect/runner.h"
#include "snapshot/snapshot.h"

namespace orvd::collect {

inline constexpr const char* kErrDockerSocket = "docker: socket unavailable";
inline constexpr const char* kErrDockerImages = "docker: images parse error";

// HTTP client whose connections all lead to one UNIX stream socket, one
// connection per request (the engine is local; a connection costs less than
// keeping one open between cycles). Safe to call from several threads
// (requests are serialised).
class EngineClient {
 public:
  explicit EngineClient(std::string socketPath = paths::dockerSocket,
                        std::chrono::milliseconds limit = paths::dockerTimeout,
                        size_t bodyCap = paths::dockerBodyCap);
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  // GET "http://docker" + path. Transport failures and non-200 statuses
  // ("http 500") are errors; a body beyond the cap is cut off there.
  std::expected<std::string, std::string> get(std::string_view path);

  // The one client of the process. Its connections go to `socketPath`
  // (the engine's standard socket below the collector's root).
  static EngineClient& process(const std::string& socketPath);

 private:
  std::string socketPath_;
  std::chrono::milliseconds limit_;
  size_t cap_;
  std::mutex mu_;
};

std::expected<std::string, std::string> dockerGet(EngineClient& client, std::string_view path);

// `client` defaults to the process's client on env's engine socket.
std::expected<snapshot::Docker, std::string> collectDocker(const Env& env,
                                                           EngineClient* client = nullptr);

}  // namespace orvd::collect
