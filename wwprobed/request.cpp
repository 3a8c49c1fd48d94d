/*
 * Turns one line from the control socket into a one-line JSON reply. The raw bytes are cut and
 * split into a zeroed request, and the caller's privilege is checked before a command can act. A
 * status request is answered from the queue's counts. Other commands are checked and become jobs,
 * except the log level, which is applied at once.
 */
#include "request.h"

#include <stdio.h>
#include <string.h>

#include "daemon.h"
#include "log.h"
#include "paths.h"
#include "settings.h"
#include "text.h"
#include "uci.h"

namespace {

const char kQueued[] = "{\"code\":0,\"message\":\"queued\"}\n";
const char kDeduplicated[] = "{\"code\":0,\"message\":\"deduplicated\"}\n";
const char kInvalid[] = "{\"code\":1,\"message\":\"invalid request\"}\n";
const char kQueueFull[] = "{\"code\":1,\"message\":\"queue full\"}\n";
const char kDenied[] = "{\"code\":1,\"message\":\"permission denied\"}\n";

bool has_control(const char* s) {
  for (; *s; s++)
    if ((unsigned char)*s < 0x20 || *s == 0x7f) return true;
  return false;
}

// Only picks the wording of a refusal. Access does not depend on this list: an unprivileged
// command missing here is still refused, but as an invalid request.
bool is_mutating(const char* cmd) {
  static const char* const kMutating[] = {"add", "remove", "disable", "scan", "set-log-level"};
  for (const char* c : kMutating)
    if (strcmp(cmd, c) == 0) return true;
  return false;
}

const char* enqueue_reply(job_queue* q, job_kind kind, const char* target, const char* type,
                          const char* delay_word) {
  int rc = enqueue_job_at(q, kind, target, type, parse_delay(delay_word), 0, time(nullptr));
  // Results other than 0, 1 and -2 are all reported as an invalid request.
  return rc == 0 ? kQueued : rc == 1 ? kDeduplicated : rc == -2 ? kQueueFull : kInvalid;
}

const char* dispatch(job_queue* q, const request* r) {
  // Checked before a command is matched, so an argument with a control byte never reaches the
  // queue.
  for (int i = 0; i < r->argc; i++)
    if (has_control(r->arg[i])) return kInvalid;
  const char* cmd = r->command;
  if (strcmp(cmd, "add") == 0) {
    if (r->argc < 2 || !is_plain_slot(r->arg[0]) || has_control(r->arg[1])) return kInvalid;
    return enqueue_reply(q, JOB_ADD, r->arg[0], r->arg[1], r->arg[2]);
  }
  if (strcmp(cmd, "remove") == 0) {
    if (r->argc < 1 || !is_plain_section(r->arg[0])) return kInvalid;
    return enqueue_reply(q, JOB_REMOVE, r->arg[0], "", r->arg[1]);
  }
  if (strcmp(cmd, "disable") == 0) {
    if (r->argc < 1 || !is_plain_slot(r->arg[0])) return kInvalid;
    return enqueue_reply(q, JOB_DISABLE, r->arg[0], "", r->arg[1]);
  }
  // A scan needs no argument: an absent target is passed on as an empty string.
  if (strcmp(cmd, "scan") == 0) return enqueue_reply(q, JOB_SCAN, r->arg[0], "", r->arg[1]);
  if (strcmp(cmd, "set-log-level") == 0) {
    if (r->argc < 1) return kInvalid;
    log_set_threshold(parse_log_level(r->arg[0]));
    return kQueued;
  }
  return kInvalid;
}

}  // namespace

void request_parse(const char* raw, size_t len, request* r) {
  char text[WW_REQUEST_MAX + 1];
  copy_trunc_n(text, sizeof text, raw, len < WW_REQUEST_MAX ? len : WW_REQUEST_MAX);
  trim_in_place(text);
  // dispatch reads optional arguments without looking at argc, so absent ones must be empty
  // strings.
  memset(r, 0, sizeof *r);
  // Each width is one below its array's size, leaving room for the NUL. "add 1-1 usb 5" gives n =
  // 4 and argc = 3; a blank line gives EOF, so argc is 0.
  int n = sscanf(text, "%63s %127s %127s %127s", r->command, r->arg[0], r->arg[1], r->arg[2]);
  r->argc = n > 1 ? n - 1 : 0;
}

int parse_delay(const char* word) {
  int v = parse_leading_int(word);
  return v < 0 ? 0 : v;
}

void handle_request_text(job_queue* q, const char* raw, size_t len, int workers, bool privileged,
                         char* reply, size_t cap) {
  request r;
  request_parse(raw, len, &r);
  if (strcmp(r.command, "status") != 0 && !privileged) {
    // The socket is open to every local user; only root changes anything.
    copy_trunc(reply, cap, is_mutating(r.command) ? kDenied : kInvalid);
    return;
  }
  if (strcmp(r.command, "status") == 0) {
    int queued = 0, active = 0;
    queue_counts(q, &queued, &active);
    format_trunc(reply, cap, "{\"queue\":%d,\"active\":%d,\"workers\":%d}\n", queued, active, workers);
    return;
  }
  copy_trunc(reply, cap, dispatch(q, &r));
}
