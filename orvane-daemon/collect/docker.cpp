#include "collect/docker.h"

#include <curl/curl.h>
#include <orv/curlsock.h>

#include <orv/json.h>

namespace orvd::collect {

struct EngineClient::Impl {
  CURL* curl = nullptr;
  std::string socketPath;
  long limitMs = 0;
  size_t cap = 0;
  // Per request.
  std::string body;
  bool capped = false;

  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* me = static_cast<Impl*>(self);
    size_t len = size * n;
    size_t room = me->cap - me->body.size();
    if (len > room) {
      me->body.append(data, room);
      me->capped = true;
      return 0;  // stop reading: the rest of the body is never read
    }
    me->body.append(data, len);
    return len;
  }
};

EngineClient::EngineClient(std::string socketPath, std::chrono::milliseconds limit,
                           size_t bodyCap)
    : impl_(std::make_unique<Impl>()) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->socketPath = std::move(socketPath);
  impl_->limitMs = static_cast<long>(limit.count());
  impl_->cap = bodyCap;
  impl_->curl = curl_easy_init();
}

EngineClient::~EngineClient() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

EngineClient& EngineClient::process(const std::string& socketPath) {
  static EngineClient client(socketPath);
  std::lock_guard lock(client.mu_);
  if (client.impl_->socketPath != socketPath) client.impl_->socketPath = socketPath;
  return client;
}

std::expected<std::string, std::string> EngineClient::get(std::string_view path) {
  std::lock_guard lock(mu_);
  CURL* c = impl_->curl;
  if (!c) return std::unexpected("curl unavailable");
  impl_->body.clear();
  impl_->capped = false;
  std::string url = "http://docker" + std::string(path);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, impl_->socketPath.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, impl_->limitMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, impl_.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, orv::curlsock::open);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && impl_->capped))
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  if (status != 200) return std::unexpected("http " + std::to_string(status));
  std::string out = std::move(impl_->body);
  impl_->body = std::string();
  return out;
}

std::expected<std::string, std::string> dockerGet(EngineClient& client, std::string_view path) {
  return client.get(path);
}

std::expected<snapshot::Docker, std::string> collectDocker(const Env& env, EngineClient* client) {
  snapshot::Docker d;
  if (!onPath(slowpath::kDockerd, env)) return d;  // engine not installed
  EngineClient& c = client ? *client : EngineClient::process(env.at(slowpath::kDockerSocket));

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
      if (r.ok() && (!list || list->is_array()))
        d.volumes = list ? static_cast<int64_t>(list->size()) : 0;
    }
  }
  return d;
}

}  // namespace orvd::collect
