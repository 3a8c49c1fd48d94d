// Queue order, deduplication, disable and the in-flight set.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "queue.h"
#include "request.h"

namespace {

// Drives the job queue single-threaded through ordering, deduplication, retry and disable, then
// through request lines answered with JSON text, and last with producer and consumer threads at
// once. Each test starts from a freshly initialised queue that is destroyed afterwards. Jobs enter
// straight through enqueue_job_at with the fixture's clock, or through the request handler, which
// works with the real time. Results are read from the linked list and its counters. A job that was
// taken stays in flight, and blocks its own key, until queue_done gets it back.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override { queue_init(&q); }
  void TearDown() override { queue_destroy(&q); }

  // Walks the list from head to tail without going through the queue's functions, so call it only
  // while no other thread changes the queue.
  std::string keys() {
    std::string s;
    for (scan_job* j = q.head; j; j = j->next) s += (s.empty() ? "" : " ") + std::string(j->key);
    return s;
  }
  // Returns 0 when the job was queued and 1 when a job with the same key is already known. An
  // attempts value above 0 marks a retry, which passes checks that stop a fresh job.
  int add(job_kind kind, const char* target, const char* type = "", int delay = 0, int attempts = 0) {
    return enqueue_job_at(&q, kind, target, type, delay, attempts, now);
  }
  // Takes the head without blocking (the test only takes due jobs).
  scan_job* take() {
    EXPECT_NE(q.head, nullptr);
    return queue_take(&q);
  }
  // The 4 is the worker count that a status request reports back.
  std::string reply(const char* line, bool root = true) {
    char out[128];
    handle_request_text(&q, line, strlen(line), 4, root, out, sizeof out);
    return out;
  }

  job_queue q;
  // A fixed clock makes expected ready times exact: a retry after 8 seconds is due at 1008. The
  // threaded test replaces it with the current time.
  time_t now = 1000;
};

TEST_F(Queue, Keys) {
  char key[256];
  job_key(JOB_ADD, "1-1", "usb", key, sizeof key);
  EXPECT_STREQ(key, "add:usb:1-1");
  job_key(JOB_REMOVE, "1_1", "", key, sizeof key);
  EXPECT_STREQ(key, "remove:1_1");
  job_key(JOB_DISABLE, "1-1", "", key, sizeof key);
  EXPECT_STREQ(key, "disable:1-1");
  // An empty target is spelled out as all, so "scan" and "scan all" share one key and deduplicate
  // against each other.
  job_key(JOB_SCAN, "", "", key, sizeof key);
  EXPECT_STREQ(key, "scan:all");
  job_key(JOB_SCAN, "30", "", key, sizeof key);
  EXPECT_STREQ(key, "scan:30");
}

// Ready times are 1000 for b, e and f, 1010 for d, and 1030 for a and c; equal times keep their
// arrival order. The delay of -5 counts as 0: taken literally, e would be due at 995 and come
// first.
TEST_F(Queue, OrderedByReadyTimeThenArrival) {
  add(JOB_SCAN, "a", "", 30);
  add(JOB_SCAN, "b", "", 0);
  add(JOB_SCAN, "c", "", 30);
  add(JOB_SCAN, "d", "", 10);
  add(JOB_SCAN, "e", "", -5);
  add(JOB_SCAN, "f", "", 0);
  EXPECT_EQ(keys(), "scan:b scan:e scan:f scan:d scan:a scan:c");
  EXPECT_EQ(q.count, 6);
  EXPECT_EQ(q.tail->ready, now + 30);
  EXPECT_STREQ(q.tail->key, "scan:c");
}

TEST_F(Queue, DeduplicatesQueuedAndInFlight) {
  EXPECT_EQ(add(JOB_ADD, "1-1", "usb"), 0);
  // The delay is not part of the key, so this is a duplicate. The first job also keeps its ready
  // time: moved to 1005, it would no longer be the head taken below.
  EXPECT_EQ(add(JOB_ADD, "1-1", "usb", 5), 1);
  // The modem type is part of an add key, so the same slot may wait once for each type.
  EXPECT_EQ(add(JOB_ADD, "1-1", "pcie"), 0);
  EXPECT_EQ(add(JOB_SCAN, ""), 0);
  EXPECT_EQ(add(JOB_SCAN, "all"), 1);
  EXPECT_EQ(add(JOB_SCAN, "usb"), 0);

  scan_job* job = take();  // add:usb:1-1 is now in flight
  EXPECT_STREQ(job->key, "add:usb:1-1");
  EXPECT_EQ(q.active, 1);
  // The key is no longer in the list here; only the in-flight set can refuse it.
  EXPECT_EQ(add(JOB_ADD, "1-1", "usb"), 1);
  // A retry skips the in-flight test, but not the queued test.
  EXPECT_EQ(queue_done(&q, job, true, 8, now), 0);
  EXPECT_EQ(q.active, 0);
  EXPECT_EQ(q.in_flight.count, 0u);
  EXPECT_EQ(keys(), "add:pcie:1-1 scan:all scan:usb add:usb:1-1");  // the retry is due at 1008
  EXPECT_EQ(add(JOB_ADD, "1-1", "usb"), 1);  // the retry is queued
}

TEST_F(Queue, RetryCarriesAttempts) {
  add(JOB_ADD, "1-1", "usb");
  scan_job* job = take();
  queue_done(&q, job, true, 8, now);
  ASSERT_NE(q.head, nullptr);
  EXPECT_EQ(q.head->attempts, 1);
  EXPECT_EQ(q.head->ready, now + 8);
  EXPECT_STREQ(q.head->modem_type, "usb");
}

TEST_F(Queue, DisableDropsQueuedAddsOfItsSlot) {
  add(JOB_ADD, "1-1", "usb");
  add(JOB_ADD, "1-2", "usb");
  add(JOB_ADD, "1-1", "pcie", 5);
  EXPECT_EQ(add(JOB_DISABLE, "1-1"), 0);
  // Both adds of 1-1 are gone whatever their type, while the add of 1-2 stays. The dropped pcie
  // job, due at 1005, was the tail.
  EXPECT_EQ(keys(), "add:usb:1-2 disable:1-1");
  EXPECT_EQ(q.count, 2);
  add(JOB_ADD, "1-1", "usb", 50);
  EXPECT_STREQ(q.tail->key, "add:usb:1-1");
  add(JOB_DISABLE, "1-1");  // duplicate disable still drops the add
  EXPECT_EQ(keys(), "add:usb:1-2 disable:1-1");
  // The dropped add was due at 1050 and stood last, so the tail pointer has to move back to the
  // disable job.
  EXPECT_STREQ(q.tail->key, "disable:1-1");
}

TEST_F(Queue, Requests) {
  // The cases run in order on one queue: a duplicate needs the line before it, and the status
  // lines count the two jobs accepted earlier.
  struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"add 1-1", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"add 1-1 usb", "{\"code\":0,\"message\":\"queued\"}\n"},
      {"add 1-1 usb", "{\"code\":0,\"message\":\"deduplicated\"}\n"},
      {"add 1-1 usb x", "{\"code\":0,\"message\":\"deduplicated\"}\n"},
      {"scan", "{\"code\":0,\"message\":\"queued\"}\n"},
      {"scan all 3", "{\"code\":0,\"message\":\"deduplicated\"}\n"},
      {"remove", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"disable", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"set-log-level", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"set-log-level info", "{\"code\":0,\"message\":\"queued\"}\n"},
      {"reboot now", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"ADD 1-1 usb", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      // Names that are not plain device or section names.
      {"add ../../etc usb", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"add 1-1;reboot usb", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"add $(reboot) usb", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"remove 1-1", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"remove @modem[0]", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"disable 'x'", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"scan \x01usb", "{\"code\":1,\"message\":\"invalid request\"}\n"},
      {"status", "{\"queue\":2,\"active\":0,\"workers\":4}\n"},
      {"status extra words", "{\"queue\":2,\"active\":0,\"workers\":4}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
  // "set-log-level info" is answered with queued but leaves no job in the list.
  EXPECT_EQ(keys(), "add:usb:1-1 scan:all");
}

TEST_F(Queue, ScanFirstArgumentIsTheTarget) {
  reply("scan 30");
  ASSERT_NE(q.head, nullptr);
  EXPECT_STREQ(q.head->key, "scan:30");
  // A lone number is the target and sets no delay, so the job is due at once.
  EXPECT_LE(q.head->ready, time(nullptr));
  reply("scan usb 30");
  EXPECT_STREQ(q.tail->key, "scan:usb");
  // The clock may tick once between request and check: queued at T, the job is due at T + 30,
  // which still equals T + 1 + 29.
  EXPECT_GE(q.tail->ready, time(nullptr) + 29);
}

TEST_F(Queue, OnlyRootChangesAnything) {
  const char* denied = "{\"code\":1,\"message\":\"permission denied\"}\n";
  for (const char* line : {"add 1-1 usb", "remove modem1", "disable 1-1", "scan", "set-log-level debug"})
    EXPECT_EQ(reply(line, false), denied) << line;
  // An unknown command is reported as invalid even without root, and status stays open to
  // everyone.
  EXPECT_EQ(reply("bogus", false), "{\"code\":1,\"message\":\"invalid request\"}\n");
  EXPECT_EQ(reply("status", false), "{\"queue\":0,\"active\":0,\"workers\":4}\n");
  EXPECT_EQ(q.count, 0);
}

TEST_F(Queue, FullQueueRefusesFreshRequestsButNotRetries) {
  for (int i = 0; i < WW_QUEUE_MAX; i++) {
    std::string line = "add 1-" + std::to_string(i) + " usb";
    ASSERT_EQ(reply(line.c_str()), "{\"code\":0,\"message\":\"queued\"}\n");
  }
  EXPECT_EQ(reply("scan usb"), "{\"code\":1,\"message\":\"queue full\"}\n");
  // The duplicate test comes before the capacity test, so a known key is not answered with queue
  // full.
  EXPECT_EQ(reply("add 1-0 usb"), "{\"code\":0,\"message\":\"deduplicated\"}\n");
  // One attempt already made marks this as a retry, which may exceed the limit; otherwise a full
  // queue would lose work already accepted.
  EXPECT_EQ(add(JOB_ADD, "2-1", "usb", 8, 1), 0);  // a retry of an add in flight
  EXPECT_EQ(q.count, WW_QUEUE_MAX + 1);
}

TEST_F(Queue, WorkersDrainConcurrentProducers) {
  // Many producers and consumers at once: every queued job is taken exactly
  // once and the counters end at zero.
  now = time(nullptr);
  std::atomic<int> taken{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; w++)
    workers.emplace_back([&] {
      // queue_take returns null once the queue is stopped and drained, which ends the worker.
      while (scan_job* job = queue_take(&q)) {
        taken++;
        queue_done(&q, job, false, 0, 0);
      }
    });
  std::atomic<int> queued{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; p++)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; i++) {
        // Four producers with 50 slots each give 200 distinct keys. Each is accepted at least
        // once, and again whenever its earlier job has finished, hence the lower bound of 200
        // below.
        std::string slot = std::to_string(p) + "-" + std::to_string(i % 50);
        if (enqueue_job_at(&q, JOB_ADD, slot.c_str(), "usb", 0, 0, now) == 0) queued++;
      }
    });
  // Producers must be finished first, or a zero count could be followed by new jobs.
  for (auto& t : producers) t.join();
  for (;;) {
    int n, a;
    queue_counts(&q, &n, &a);
    // An empty list is not enough, since a worker may still hold a job.
    if (n == 0 && a == 0) break;
    std::this_thread::yield();
  }
  queue_set_stop(&q);
  for (auto& t : workers) t.join();
  EXPECT_EQ(taken.load(), queued.load());
  EXPECT_GE(queued.load(), 200);
  EXPECT_EQ(q.in_flight.count, 0u);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

}  // namespace
