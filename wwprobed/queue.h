// The time-ordered job queue with deduplication, shared by the accept loop
// (requests) and the workers (retries). Everything in job_queue is guarded
// by its lock.
#pragma once
#include <pthread.h>
#include <time.h>

#include "string_set.h"

enum job_kind { JOB_ADD = 0, JOB_REMOVE = 1, JOB_DISABLE = 2, JOB_SCAN = 3 };

struct scan_job {
  job_kind kind;
  char slot[128];       // add, disable: slot; scan: target
  char modem_type[16];  // add only
  char section[128];    // remove only
  char key[256];        // identity for deduplication and logging
  time_t ready;         // earliest wall-clock second a worker may take it
  int attempts;         // earlier failed tries of this add
  scan_job* next;
};

struct job_queue {
  pthread_mutex_t lock;
  pthread_cond_t cond;  // signalled per queued job, broadcast at shutdown
  scan_job* head;
  scan_job* tail;
  int count;
  int active;
  string_set in_flight;  // keys of jobs being carried out
  bool stop;
};

extern job_queue g_queue;

void queue_init(job_queue* q);
// Frees queued jobs and the in-flight set.
void queue_destroy(job_queue* q);
// Key of a job of this kind and target ("add:usb:1-1", "scan:all", ...).
void job_key(job_kind kind, const char* target, const char* modem_type, char* out, unsigned long cap);
// 0 when queued, 1 when deduplicated, -1 when no job could be allocated,
// -2 when a fresh request (attempts 0) finds WW_QUEUE_MAX jobs queued.
// now is the current wall-clock second.
int enqueue_job_at(job_queue* q, job_kind kind, const char* target, const char* modem_type,
                   int delay, int attempts, time_t now);
int enqueue_job(job_kind kind, const char* target, const char* modem_type, int delay, int attempts);
// Blocks until a job is due (returns it, now in flight) or stop is set
// (returns null).
scan_job* queue_take(job_queue* q);
// Ends a job taken with queue_take and frees it. With retry, queues the
// same add again after retry_delay seconds with one more attempt, in the
// same critical section; returns what enqueue_job would (0, 1, -1), or 0
// without retry.
int queue_done(job_queue* q, scan_job* job, bool retry, int retry_delay, time_t now);
void queue_set_stop(job_queue* q);
// Reads the queue and active counts together.
void queue_counts(job_queue* q, int* queued, int* active);

// Worker thread body: takes and carries out jobs until stop.
void* worker_main(void* arg);
