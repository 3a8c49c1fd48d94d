// Worker threads: take due jobs from the queue and carry them out.
#include <signal.h>
#include <string.h>

#include "daemon.h"
#include "log.h"
#include "queue.h"
#include "settings.h"

namespace {

volatile sig_atomic_t g_stop = 0;  // set from the signal handler

// Returns false only for a failed add.
bool run_job(const scan_job* job) {
  // Only an add reports failure. A disable, remove or scan counts as done once its call returns,
  // so it is never retried.
  switch (job->kind) {
    case JOB_DISABLE: disable_modem(job->slot); return true;
    case JOB_REMOVE: remove_modem(job->section); return true;
    case JOB_SCAN:
      if (strcmp(job->slot, "usb") == 0) {
        scan_usb();
      } else if (strcmp(job->slot, "pcie") == 0) {
        scan_pcie();
      } else {
        // Any slot text other than usb or pcie scans both buses, pcie first.
        scan_pcie();
        scan_usb();
      }
      return true;
    case JOB_ADD: return add_modem(job->slot, job->modem_type);
  }
  return true;
}

}  // namespace

// Handles one job at a time until queue_take returns null, which ends the thread.
void* worker_main(void* arg) {
  job_queue* q = (job_queue*)arg;
  while (scan_job* job = queue_take(q)) {
    log_msg(LOG_LEVEL_INFO, "processing %s attempts=%d", job->key, job->attempts);
    bool retry = false;
    if (!run_job(job)) {
      // With add_retry_max 3, a failed add at attempts 2 is logged as attempt=3/3 and retried; at
      // attempts 3 it is given up.
      if (job->attempts < g_settings.add_retry_max) {
        log_msg(LOG_LEVEL_INFO, "retry add slot=%s type=%s next_delay=%d attempt=%d/%d", job->slot,
                job->modem_type, g_settings.add_retry_delay, job->attempts + 1,
                g_settings.add_retry_max);
        retry = true;
      } else {
        log_msg(LOG_LEVEL_WARN, "give up add slot=%s type=%s after %d attempts", job->slot,
                job->modem_type, job->attempts);
      }
    }
    // Each taken job is handed back here whatever its outcome, after the log lines have read its
    // fields.
    queue_done(q, job, retry, g_settings.add_retry_delay, time(nullptr));
  }
  return nullptr;
}

void request_stop() { g_stop = 1; }
bool stop_requested() { return g_stop != 0; }
