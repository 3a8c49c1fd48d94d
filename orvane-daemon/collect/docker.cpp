/*
 * Builds the container summary by asking the local Docker engine a series of HTTP questions over
 * its UNIX socket. The container and image lists are required, and failing to fetch either ends
 * the collection with a fixed error text. The info, network and volume replies are optional and
 * leave their fields at the defaults when unusable. Requests pass through one client whose mutex
 * guards both its socket path and the request in progress.
 */
#include "collect/docker.h"
#include "paths.h"

#include <orv/http.h>
#include <orv/json.h>

namespace orvd::collect {

EngineClient::EngineClient(std::string socketPath, std::chrono::milliseconds limit,
                           size_t bodyCap)
    : socketPath_(std::move(socketPath)), limit_(limit), cap_(bodyCap) {}

EngineClient& EngineClient::process(const std::string& socketPath) {
  // Constructed on the first call and shared from then on. A later call with another path
  // redirects this same object under its lock, so a running request is not affected and earlier
  // references stay valid.
  static EngineClient client(socketPath);
  std::lock_guard lock(client.mu_);
  if (client.socketPath_ != socketPath) client.socketPath_ = socketPath;
  return client;
}

std::expected<std::string, std::string> EngineClient::get(std::string_view path) {
  // Held for the whole request. The deadline is computed after the lock is gained, so time spent
  // queueing behind another request does not use up the limit.
  std::lock_guard lock(mu_);
  auto r = orv::http::get({.unixPath = socketPath_, .host = "", .port = 0}, "docker", path,
                          orv::http::Clock::now() + limit_, cap_);
  if (!r.ok()) return std::unexpected(r.err);
  if (r.resp.status != 200) return std::unexpected("http " + std::to_string(r.resp.status));
  return std::move(r.resp.body);
}

std::expected<std::string, std::string> dockerGet(EngineClient& client, std::string_view path) {
  return client.get(path);
}

std::expected<snapshot::Docker, std::string> collectDocker(const Env& env, EngineClient* client) {
  snapshot::Docker d;
  // A missing engine program is a normal result, not an error: the caller gets a default summary.
  if (!onPath(paths::dockerdProgram, env)) return d;  // engine not installed
  EngineClient& c = client ? *client : EngineClient::process(env.at(paths::dockerSocket));

  auto containers = dockerGet(c, "/containers/json?all=1");
  if (!containers) return std::unexpected(kErrDockerSocket);
  containerDigest dig = parseContainerDigest(*containers);

  auto images = dockerGet(c, "/images/json");
  if (!images) return std::unexpected(kErrDockerSocket);
  auto imageList = orv::json::parse(*images);
  if (!imageList || !imageList->is_array()) return std::unexpected(kErrDockerImages);

  d.available = true;
  d.running = dig.running;
  d.total = dig.total;
  d.unhealthy = std::move(dig.unhealthy);
  d.containers = std::move(dig.containers);
  d.images = static_cast<int64_t>(imageList->size());

  if (auto info = dockerGet(c, "/info")) {
    if (auto v = orv::json::parse(*info)) {
      // The members are decoded into a scratch record and moved over only if all of them are well
      // formed, so one bad member cannot leave a mix of real and default values.
      snapshot::Docker f;
      orv::json::Record r(*v);
      r.get("ServerVersion", f.version)
          .get("Driver", f.driver)
          .get("DockerRootDir", f.rootDir)
          .get("NCPU", f.cpus)
          .get("MemTotal", f.memTotal);
      if (r.ok()) {
        d.version = std::move(f.version);
        d.driver = std::move(f.driver);
        d.rootDir = std::move(f.rootDir);
        d.cpus = f.cpus;
        d.memTotal = f.memTotal;
      }
    }
  }
  if (auto nets = dockerGet(c, "/networks")) {
    auto v = orv::json::parse(*nets);
    if (v && v->is_array()) d.networks = static_cast<int64_t>(v->size());
  }
  if (auto vols = dockerGet(c, "/volumes")) {
    auto v = orv::json::parse(*vols);
    if (v) {
      orv::json::Record r(*v);
      const orv::json::Value* list = r.member("Volumes");
      // A missing "Volumes" member counts as zero volumes, whereas a value that is not an array
      // leaves the field untouched.
      if (r.ok() && (!list || list->is_array()))
        d.volumes = list ? static_cast<int64_t>(list->size()) : 0;
    }
  }
  return d;
}

}  // namespace orvd::collect
