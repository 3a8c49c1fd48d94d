// The remote writer's POST through libcurl, which is loaded (or, in static
// builds, linked) only once a receiver is configured. One easy handle for
// the thread's lifetime, so the connection (and a TLS session) is kept
// between pushes.
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "orv/curl_api.h"
#include "orv/curlsock.h"
#include "push/pusher.h"

namespace orvd::push {

namespace {

constexpr size_t kReplyKept = 256;
constexpr std::chrono::milliseconds kConnectLimit{5000};

size_t keepReply(char* data, size_t size, size_t n, void* userdata) {
  auto* body = static_cast<std::string*>(userdata);
  size_t len = size * n;
  if (body->size() < kReplyKept) body->append(data, std::min(len, kReplyKept - body->size()));
  return len;
}

// Called by libcurl during a request (about once a second while it waits):
// a stopping daemon ends the request.
int abortWhenStopping(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

class Poster {
 public:
  Poster(const config::RemoteWrite& rw, std::chrono::milliseconds limit) : rw_(rw), limit_(limit) {}
  ~Poster() {
    if (h_) api_->easy_cleanup(h_);
    if (headers_) api_->slist_free_all(headers_);
  }

  Outcome post(const std::string& body, const std::atomic<bool>& stop) {
    Outcome o;
    if (!h_ && !open(&o.err)) {
      o.fatal = true;
      return o;
    }
    reply_.clear();
    errbuf_[0] = '\0';
    api_->easy_setopt(h_, CURLOPT_POSTFIELDS, body.data());
    api_->easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api_->easy_setopt(h_, CURLOPT_XFERINFODATA, &stop);
    CURLcode rc = api_->easy_perform(h_);
    if (rc == CURLE_OK) {
      api_->easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &o.status);
      o.body = reply_;
      return o;
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      o.fatal = true;
      o.err = "this build's libcurl cannot reach the receiver's scheme (static builds have no TLS)";
      return o;
    }
    o.err = errbuf_[0] ? errbuf_ : api_->easy_strerror(rc);
    return o;
  }

 private:
  bool open(std::string* err) {
    api_ = orv::curl::load(err);
    if (!api_) return false;
    h_ = api_->easy_init();
    if (!h_) {
      *err = "curl_easy_init failed";
      return false;
    }
    for (const char* line : {"Content-Encoding: snappy", "Content-Type: application/x-protobuf",
                             "X-Prometheus-Remote-Write-Version: 0.1.0", "User-Agent: orvane-daemon", "Expect:"})
      headers_ = api_->slist_append(headers_, line);
    if (!rw_.token.empty()) headers_ = api_->slist_append(headers_, ("Authorization: Bearer " + rw_.token).c_str());
    auto set = [&](CURLoption opt, auto v) { api_->easy_setopt(h_, opt, v); };
    set(CURLOPT_URL, rw_.url.c_str());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_HTTPHEADER, headers_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(limit_, kConnectLimit).count()));
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_WRITEFUNCTION, &keepReply);
    set(CURLOPT_WRITEDATA, &reply_);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &abortWhenStopping);
    set(CURLOPT_OPENSOCKETFUNCTION, orv::curlsock::open);
    if (rw_.token.empty() && (!rw_.user.empty() || !rw_.password.empty())) {
      set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      set(CURLOPT_USERNAME, rw_.user.c_str());
      set(CURLOPT_PASSWORD, rw_.password.c_str());
    }
    return true;
  }

  const config::RemoteWrite rw_;
  const std::chrono::milliseconds limit_;
  const orv::curl::API* api_ = nullptr;
  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string reply_;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace

Transport curlTransport(const config::RemoteWrite& rw, std::chrono::milliseconds limit) {
  auto p = std::make_shared<Poster>(rw, limit);
  return [p](const std::string& body, const std::atomic<bool>& stop) { return p->post(body, stop); };
}

}  // namespace orvd::push
