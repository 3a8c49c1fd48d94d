#include "daemonfwd/client.h"

#include <algorithm>
#include <memory>

#include <orv/curlsock.h>
#include <orv/http.h>
#include <orv/json.h>
#include <orv/text.h>

#include "orv/curl_api.h"

namespace orvapi::daemonfwd {

namespace {

struct Sink {
  std::string body;
  bool overflowed = false;
};

// Keeps at most kMaxBody + 1 bytes; one byte more than allowed is enough to
// know the snapshot is too large, so the transfer is stopped there.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  // The body never holds more than kMaxBody + 1 bytes, so the subtraction cannot wrap. With 65000
  // bytes held, room is 537: a 536-byte chunk just fits the limit, 537 is stored but flagged
  // below, and 600 is cut to 537.
  size_t room = kMaxBody + 1 - s->body.size();
  if (len > room) {
    s->body.append(data, room);
    s->overflowed = true;
    return 0;  // aborts the transfer
  }
  s->body.append(data, len);
  if (s->body.size() > kMaxBody) {
    s->overflowed = true;
    return 0;
  }
  return len;
}

}  // namespace

Client Client::New(std::string url, std::chrono::milliseconds timeout) {
  Client c;
  c.url_ = std::move(url);
  c.timeout_ = timeout;
  return c;
}

StatusResult checkBody(std::string_view body, bool overflowed) {
  StatusResult r;
  if (overflowed || body.size() > kMaxBody) {
    r.err = "daemon payload too large";
    return r;
  }
  std::string_view t = orv::text::trimSpace(body);
  // The parser alone would also accept arrays and scalars, hence the test for the opening brace.
  if (!t.starts_with('{') || !orv::json::parse(t)) {
    r.err = "daemon payload not a json object";
    return r;
  }
  r.body = std::string(t);
  return r;
}

StatusResult Client::Status(std::optional<Clock::time_point> deadline) const {
  StatusResult r;
  const std::string prefix = "Get \"" + url_ + "\": ";
  auto limit = timeout_;
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      r.err = prefix + "context deadline exceeded";
      return r;
    }
    limit = std::min(limit, left);
  }
  // The usual URL, our own daemon on loopback, needs none of libcurl: the
  // small client reads its replies within the same limits.
  if (auto local = orv::http::parseLoopbackURL(url_)) {
    auto resp = orv::http::get(local->ep, local->host, local->target, Clock::now() + limit, kMaxBody);
    if (!resp.ok()) {
      r.err = prefix + resp.err;
      return r;
    }
    if (resp.resp.status != 200) {
      r.err = "daemon http " + std::to_string(resp.resp.status);
      return r;
    }
    return checkBody(resp.resp.body, resp.resp.capped);
  }
  std::string err;
  const orv::curl::API* c = orv::curl::load(&err);
  if (!c) {
    r.err = prefix + err;
    return r;
  }
  std::unique_ptr<CURL, void (*)(CURL*)> h(c->easy_init(), c->easy_cleanup);
  if (!h) {
    r.err = prefix + "curl_easy_init failed";
    return r;
  }
  Sink sink;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = h.get();
  c->easy_setopt(e, CURLOPT_URL, url_.c_str());
  c->easy_setopt(e, CURLOPT_HTTPGET, 1L);
  c->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  c->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  c->easy_setopt(e, CURLOPT_NOPROXY, "*");
  c->easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  c->easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  c->easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  c->easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  c->easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, orv::curlsock::open);
  CURLcode rc = c->easy_perform(e);
  long status = 0;
  c->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.overflowed)) {
    r.err = prefix + (errbuf[0] ? errbuf : c->easy_strerror(rc));
    return r;
  }
  if (status != 200) {
    r.err = "daemon http " + std::to_string(status);
    return r;
  }
  return checkBody(sink.body, sink.overflowed);
}

}  // namespace orvapi::daemonfwd
