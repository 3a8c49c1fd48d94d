// Remote write: pushes the metrics of the published documents to a
// receiver, off the cycles' path, on a thread of its own. Every interval it
// encodes the latest document (with the counters published beside it) at
// that document's own time and queues the request body; the queue holds
// about ten minutes of pushes in memory, the oldest dropped first, so a
// receiver outage leaves no gap once it ends. One request at a time, each
// with a deadline; network errors, 5xx and 429 are retried with capped
// exponential back-off, other refusals are logged once and dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/config.h"
#include "metrics/metrics.h"
#include "metrics/remote_write.h"

namespace orvd::push {

using Clock = std::chrono::steady_clock;

// What one POST gave: an HTTP status, or a transport error (err not empty).
struct Outcome {
  long status = 0;
  std::string err;     // "connect: ...", "timed out", ...
  bool fatal = false;  // an error that no retry mends (scheme not built in)
  std::string body;    // the start of the reply, for the log line
};

// Posts one compressed WriteRequest. `stop` turns true when the daemon
// stops: the transport gives up as soon as it can.
using Transport = std::function<Outcome(const std::string& body, const std::atomic<bool>& stop)>;

// The production transport: libcurl (loaded on first use), keeping its
// connection between requests. Deadline per request `limit`.
Transport curlTransport(const config::RemoteWrite& rw, std::chrono::milliseconds limit);

struct Timing {
  std::chrono::milliseconds interval{30000};
  std::chrono::milliseconds backoffMin{1000};
  std::chrono::milliseconds backoffMax{30000};
  size_t queueMax = 20;  // pushes held
};

// The timing of a configured remote write: about ten minutes of pushes in
// the queue, back-off capped at the interval (and at 30 s).
Timing timingFor(const config::RemoteWrite& rw);

class Pusher {
 public:
  Pusher(Timing timing, metrics::ExtraLabels labels, Transport transport);
  // Stops and joins the thread if it still runs.
  ~Pusher();
  Pusher(const Pusher&) = delete;
  Pusher& operator=(const Pusher&) = delete;

  // Starts the thread.
  void Start();
  // Hands over the document just published and its counters (main loop,
  // every fast cycle; cheap).
  void Offer(std::shared_ptr<const std::string> doc, const metrics::Counters& counters);
  // Asks the thread to stop and waits for it at most `limit`; true when it
  // ended (and was joined).
  bool Stop(std::chrono::milliseconds limit);
  // The figures for the metrics route. Any thread.
  metrics::PushStats Stats() const;

 private:
  struct Batch {
    std::string body;  // compressed
    size_t samples = 0;
  };
  void run();
  // Takes the latest document when the tick is due, then delivers what the
  // back-off allows. Returns when the thread should wake next.
  Clock::time_point step();
  void enqueue(Batch b);
  void deliver();

  const Timing timing_;
  const metrics::ExtraLabels labels_;
  Transport transport_;

  mutable std::mutex mu_;  // guards the offered document, stats_, stopping_, ended_
  std::condition_variable cv_;
  std::shared_ptr<const std::string> doc_;
  metrics::Counters counters_;
  uint64_t offered_ = 0;  // documents offered so far
  metrics::PushStats stats_;
  bool ended_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  // The thread's own state.
  uint64_t encoded_ = 0;  // the last document queued
  std::deque<Batch> queue_;
  Clock::time_point nextTick_{};
  Clock::time_point retryAt_{};
  std::chrono::milliseconds backoff_{0};
  bool failing_ = false;  // the last request failed; logged once per streak
};

}  // namespace orvd::push
