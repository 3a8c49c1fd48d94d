#include "push/pusher.h"

#include <algorithm>
#include <cstdlib>

#include "logging/logger.h"
#include "orv/text.h"

namespace orvd::push {

namespace {

using logging::Printf;
using std::chrono::milliseconds;

constexpr const char* kTimestampFamily = "orvane_snapshot_timestamp_seconds";
// How much of the ten minutes of pushes the queue keeps.
constexpr auto kQueueSpan = std::chrono::minutes(10);

// The document's own time, from the family that carries it; now when the
// document has none.
int64_t timestampMs(const std::vector<metrics::Family>& families) {
  for (const metrics::Family& f : families)
    if (std::string_view(f.name) == kTimestampFamily && !f.samples.empty())
      return static_cast<int64_t>(std::strtod(f.samples[0].value.c_str(), nullptr) * 1000);
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The reply's start as one short line for the log.
std::string replyText(const std::string& body) {
  std::string t = orv::text::quote(body.substr(0, 120));
  return body.size() > 120 ? t + "..." : t;
}

}  // namespace

Timing timingFor(const config::RemoteWrite& rw) {
  Timing t;
  t.interval = std::chrono::seconds(rw.interval);
  t.backoffMin = milliseconds(1000);
  t.backoffMax = std::min<milliseconds>(t.interval, std::chrono::seconds(30));
  t.queueMax = std::max<size_t>(2, static_cast<size_t>((kQueueSpan + t.interval - milliseconds(1)) / t.interval));
  return t;
}

Pusher::Pusher(Timing timing, metrics::ExtraLabels labels, Transport transport)
    : timing_(timing), labels_(std::move(labels)), transport_(std::move(transport)) {}

Pusher::~Pusher() {
  if (thread_.joinable()) Stop(milliseconds(0));
}

void Pusher::Start() {
  nextTick_ = Clock::now();
  thread_ = std::thread([this] { run(); });
}

void Pusher::Offer(std::shared_ptr<const std::string> doc, const metrics::Counters& counters) {
  bool first;
  {
    std::lock_guard lock(mu_);
    doc_ = std::move(doc);
    counters_ = counters;
    first = ++offered_ == 1;
  }
  if (first) cv_.notify_all();  // the first push goes out at once
}

metrics::PushStats Pusher::Stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

bool Pusher::Stop(milliseconds limit) {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (!thread_.joinable()) return true;
  std::unique_lock lock(mu_);
  bool ended = cv_.wait_for(lock, limit, [&] { return ended_; });
  lock.unlock();
  if (ended) thread_.join();
  else thread_.detach();  // inside a request that has not noticed yet
  return ended;
}

void Pusher::run() {
  while (!stopping_) {
    Clock::time_point wake = step();
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, wake, [&] { return stopping_.load() || (encoded_ == 0 && offered_ > 0); });
  }
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  cv_.notify_all();
}

Clock::time_point Pusher::step() {
  Clock::time_point now = Clock::now();
  if (encoded_ == 0 || now >= nextTick_) {
    const bool first = encoded_ == 0;
    std::shared_ptr<const std::string> doc;
    metrics::Counters counters;
    metrics::PushStats stats;
    uint64_t offered;
    {
      std::lock_guard lock(mu_);
      doc = doc_;
      counters = counters_;
      offered = offered_;
      stats = stats_;
    }
    if (doc && offered != encoded_) {
      // A document already pushed is not pushed again (a fast cycle longer
      // than the push interval).
      encoded_ = offered;
      if (std::optional<std::vector<metrics::Family>> f = metrics::Collect(*doc, counters, &stats)) {
        Batch b;
        std::string req = metrics::EncodeWriteRequest(*f, timestampMs(*f), labels_, &b.samples);
        b.body = metrics::SnappyCompress(req);
        enqueue(std::move(b));
      }
    }
    if (encoded_ == 0) nextTick_ = now + std::chrono::hours(1);  // woken by the first document
    else if (first) nextTick_ = now + timing_.interval;
    else nextTick_ = std::max(nextTick_ + timing_.interval, now);
  }
  deliver();
  if (queue_.empty()) return nextTick_;
  return std::min(nextTick_, retryAt_);
}

void Pusher::enqueue(Batch b) {
  std::lock_guard lock(mu_);
  if (queue_.size() >= timing_.queueMax) {
    stats_.droppedSamples += queue_.front().samples;
    queue_.pop_front();
  }
  queue_.push_back(std::move(b));
  stats_.queuedBatches = queue_.size();
}

void Pusher::deliver() {
  while (!queue_.empty() && !stopping_ && Clock::now() >= retryAt_) {
    Outcome o = transport_(queue_.front().body, stopping_);
    if (stopping_) return;
    const bool ok = o.err.empty() && o.status >= 200 && o.status < 300;
    const bool retry = !ok && !o.fatal && (!o.err.empty() || o.status >= 500 || o.status == 429);
    std::string why = !o.err.empty() ? o.err : "http " + std::to_string(o.status) + " " + replyText(o.body);
    std::lock_guard lock(mu_);
    if (ok) {
      stats_.sentSamples += queue_.front().samples;
      queue_.pop_front();
      stats_.queuedBatches = queue_.size();
      if (failing_) Printf("remote write: delivering again (%zu pushes queued)", queue_.size());
      failing_ = false;
      backoff_ = milliseconds(0);
      continue;
    }
    ++stats_.failedRequests;
    if (retry) {
      // One line per outage, not per attempt.
      if (!failing_) Printf("remote write: %s: retrying, %zu pushes queued", why.c_str(), queue_.size());
      failing_ = true;
      backoff_ = backoff_.count() == 0 ? timing_.backoffMin : std::min(backoff_ * 2, timing_.backoffMax);
      retryAt_ = Clock::now() + backoff_;
      return;
    }
    // Refused (bad credentials, a request the receiver will never take):
    // sending it again cannot help. One line, then the next interval.
    Printf("remote write: %s: push dropped", why.c_str());
    stats_.droppedSamples += queue_.front().samples;
    queue_.pop_front();
    stats_.queuedBatches = queue_.size();
    failing_ = false;
    backoff_ = milliseconds(0);
    retryAt_ = nextTick_;
    return;
  }
}

}  // namespace orvd::push
