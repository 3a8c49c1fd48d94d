// The queue's cost in process: parsing a request line and the dedup scan
// over a queue of N delayed jobs, without the socket.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include "queue.h"
#include "request.h"

namespace {

void BM_HandleDedupAdd(benchmark::State& state) {
  job_queue q;
  queue_init(&q);
  for (int i = 0; i < state.range(0); i++) {
    char slot[32];
    snprintf(slot, sizeof slot, "%d-%d", i / 100 + 1, i % 100);
    enqueue_job_at(&q, JOB_ADD, slot, "usb", 100000, 0, time(nullptr));
  }
  const char line[] = "add 1-0 usb 100000\n";  // the head: found at once by the key test
  const char last[] = "add 9-9 usb 1\n";        // not queued: the whole queue is scanned
  char reply[128];
  bool miss = state.range(1) != 0;
  for (auto _ : state) {
    handle_request_text(&q, miss ? last : line, miss ? sizeof last - 1 : sizeof line - 1, 4, true, reply,
                        sizeof reply);
    if (miss) {  // take the new job out again so the queue keeps its size
      pthread_mutex_lock(&q.lock);
      scan_job* prev = nullptr;
      for (scan_job* it = q.head; it; prev = it, it = it->next)
        if (strcmp(it->key, "add:usb:9-9") == 0) {
          (prev ? prev->next : q.head) = it->next;
          if (q.tail == it) q.tail = prev;
          q.count--;
          free(it);
          break;
        }
      pthread_mutex_unlock(&q.lock);
    }
  }
  state.SetItemsProcessed(state.iterations());
  queue_destroy(&q);
}

BENCHMARK(BM_HandleDedupAdd)->ArgsProduct({{10, 1000}, {0, 1}})->ArgNames({"queued", "new"});

}  // namespace
