#include "queue.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "paths.h"
#include "text.h"

job_queue g_queue;

void queue_init(job_queue* q) {
  pthread_mutex_init(&q->lock, nullptr);
  pthread_cond_init(&q->cond, nullptr);
  q->head = q->tail = nullptr;
  q->count = 0;
  q->active = 0;
  string_set_init(&q->in_flight);
  q->stop = false;
}

void queue_destroy(job_queue* q) {
  pthread_mutex_lock(&q->lock);
  while (scan_job* job = q->head) {
    q->head = job->next;
    free(job);
  }
  q->tail = nullptr;
  q->count = 0;
  string_set_free(&q->in_flight);
  pthread_mutex_unlock(&q->lock);
}

void job_key(job_kind kind, const char* target, const char* modem_type, char* out, unsigned long cap) {
  switch (kind) {
    case JOB_ADD: format_trunc(out, cap, "add:%s:%s", modem_type, target); break;
    case JOB_REMOVE: format_trunc(out, cap, "remove:%s", target); break;
    case JOB_DISABLE: format_trunc(out, cap, "disable:%s", target); break;
    case JOB_SCAN: format_trunc(out, cap, "scan:%s", target[0] ? target : "all"); break;
  }
}

namespace {

scan_job* new_job(job_kind kind, const char* target, const char* modem_type, int delay, int attempts,
                  time_t now) {
  scan_job* job = (scan_job*)calloc(1, sizeof(scan_job));
  if (!job) return nullptr;
  job->kind = kind;
  copy_trunc(kind == JOB_REMOVE ? job->section : job->slot, sizeof job->slot, target);
  if (kind == JOB_ADD) copy_trunc(job->modem_type, sizeof job->modem_type, modem_type);
  job->ready = now + (delay < 0 ? 0 : delay);
  job->attempts = attempts;
  job_key(kind, kind == JOB_REMOVE ? job->section : job->slot, job->modem_type, job->key,
          sizeof job->key);
  return job;
}

// With the lock held: drops queued adds of a disabled slot, then inserts
// job unless it duplicates a queued one (or, for a fresh request, one in
// flight). Returns 0 when inserted, 1 when job was freed as a duplicate,
// -2 when it was freed because the queue is full. Retries are let past the
// cap: there are at most as many as workers, and a flood of requests must
// not make a real modem's add give up.
int insert_locked(job_queue* q, scan_job* job) {
  if (job->kind == JOB_DISABLE) {
    scan_job* prev = nullptr;
    for (scan_job* it = q->head; it;) {
      scan_job* next = it->next;
      if (it->kind == JOB_ADD && strcmp(it->slot, job->slot) == 0) {
        (prev ? prev->next : q->head) = next;
        if (q->tail == it) q->tail = prev;
        q->count--;
        free(it);
      } else {
        prev = it;
      }
      it = next;
    }
  }
  bool duplicate = job->attempts == 0 && string_set_contains(&q->in_flight, job->key);
  for (scan_job* it = q->head; it && !duplicate; it = it->next)
    duplicate = strcmp(it->key, job->key) == 0;
  if (duplicate) {
    free(job);
    return 1;
  }
  if (job->attempts == 0 && q->count >= WW_QUEUE_MAX) {
    free(job);
    return -2;
  }
  scan_job* after = nullptr;
  for (scan_job* it = q->head; it && it->ready <= job->ready; it = it->next) after = it;
  if (after) {
    job->next = after->next;
    after->next = job;
  } else {
    job->next = q->head;
    q->head = job;
  }
  if (!job->next) q->tail = job;
  q->count++;
  pthread_cond_signal(&q->cond);
  return 0;
}

}  // namespace

int enqueue_job_at(job_queue* q, job_kind kind, const char* target, const char* modem_type,
                   int delay, int attempts, time_t now) {
  scan_job* job = new_job(kind, target, modem_type, delay, attempts, now);
  if (!job) return -1;
  char key[sizeof job->key];
  copy_trunc(key, sizeof key, job->key);
  pthread_mutex_lock(&q->lock);
  int rc = insert_locked(q, job);  // job may be freed here
  pthread_mutex_unlock(&q->lock);
  if (rc == 0) log_msg(LOG_LEVEL_INFO, "queued %s delay=%d attempts=%d", key, delay < 0 ? 0 : delay, attempts);
  return rc;
}

int enqueue_job(job_kind kind, const char* target, const char* modem_type, int delay, int attempts) {
  return enqueue_job_at(&g_queue, kind, target, modem_type, delay, attempts, time(nullptr));
}

scan_job* queue_take(job_queue* q) {
  pthread_mutex_lock(&q->lock);
  for (;;) {
    if (q->stop) {
      pthread_mutex_unlock(&q->lock);
      return nullptr;
    }
    if (!q->head) {
      pthread_cond_wait(&q->cond, &q->lock);
      continue;
    }
    time_t now = time(nullptr);
    if (q->head->ready > now) {
      timespec until = {q->head->ready, 0};
      pthread_cond_timedwait(&q->cond, &q->lock, &until);
      continue;
    }
    break;
  }
  scan_job* job = q->head;
  q->head = job->next;
  if (!q->head) q->tail = nullptr;
  job->next = nullptr;
  q->count--;
  q->active++;
  string_set_add(&q->in_flight, job->key);
  pthread_mutex_unlock(&q->lock);
  return job;
}

int queue_done(job_queue* q, scan_job* job, bool retry, int retry_delay, time_t now) {
  // The retry is queued in the same critical section that takes the job out
  // of flight, so its key is always either in flight or queued.
  scan_job* again = retry ? new_job(job->kind, job->slot, job->modem_type, retry_delay,
                                    job->attempts + 1, now)
                          : nullptr;
  int rc = retry ? -1 : 0;
  char key[sizeof job->key];
  copy_trunc(key, sizeof key, job->key);
  pthread_mutex_lock(&q->lock);
  if (q->active > 0) q->active--;
  string_set_remove(&q->in_flight, job->key);
  if (again) rc = insert_locked(q, again);
  pthread_mutex_unlock(&q->lock);
  if (retry && rc == 0)
    log_msg(LOG_LEVEL_INFO, "queued %s delay=%d attempts=%d", key, retry_delay < 0 ? 0 : retry_delay,
            job->attempts + 1);
  free(job);
  return rc;
}

void queue_set_stop(job_queue* q) {
  pthread_mutex_lock(&q->lock);
  q->stop = true;
  pthread_cond_broadcast(&q->cond);
  pthread_mutex_unlock(&q->lock);
}

void queue_counts(job_queue* q, int* queued, int* active) {
  pthread_mutex_lock(&q->lock);
  *queued = q->count;
  *active = q->active;
  pthread_mutex_unlock(&q->lock);
}
