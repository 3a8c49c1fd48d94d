#include "request.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

bool has_control(const char* s) {
  for (; *s; s++)
    if ((unsigned char)*s < 0x20 || *s == 0x7f) return true;
  return false;
}

const char* enqueue_reply(job_queue* q, job_kind kind, const char* target, const char* type,
                          const char* delay_word) {
  int rc = enqueue_job_at(q, kind, target, type, parse_delay(delay_word), 0, time(nullptr));
  return rc == 0 ? kQueued : rc == 1 ? kDeduplicated : kInvalid;
}

const char* dispatch(job_queue* q, const request* r) {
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
  if (strcmp(cmd, "scan") == 0) return enqueue_reply(q, JOB_SCAN, r->arg[0], "", r->arg[1]);
  if (strcmp(cmd, "set-log-level") == 0) {
    if (r->argc < 1) return kInvalid;
    log_set_threshold(parse_log_level(r->arg[0]));
    return kQueued;
  }
  return kInvalid;
}

// After the reply: end our side (the client sees end of file at once), then
// read and drop what the client still sends (the rest of a long line, the
// newline of a two-part write) until it closes, for at most kDrainMs. A
// socket closed with unread input resets the connection, and the client
// could lose the reply it has not read yet.
void finish_connection(int fd) {
  const int kDrainMs = 100;
  const size_t kDrainMax = 64 * 1024;
  shutdown(fd, SHUT_WR);
  size_t dropped = 0;
  char sink[4096];
  while (dropped < kDrainMax) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kDrainMs) <= 0) break;
    ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0 && !(n < 0 && errno == EINTR)) break;
    if (n > 0) dropped += (size_t)n;
  }
}

}  // namespace

void request_parse(const char* raw, size_t len, request* r) {
  char text[WW_REQUEST_MAX + 1];
  copy_trunc_n(text, sizeof text, raw, len < WW_REQUEST_MAX ? len : WW_REQUEST_MAX);
  trim_in_place(text);
  memset(r, 0, sizeof *r);
  int n = sscanf(text, "%63s %127s %127s %127s", r->command, r->arg[0], r->arg[1], r->arg[2]);
  r->argc = n > 1 ? n - 1 : 0;
}

int parse_delay(const char* word) {
  int v = parse_leading_int(word);
  return v < 0 ? 0 : v;
}

void handle_request_text(job_queue* q, const char* raw, size_t len, int workers, char* reply,
                         size_t cap) {
  request r;
  request_parse(raw, len, &r);
  if (strcmp(r.command, "status") == 0) {
    int queued = 0, active = 0;
    queue_counts(q, &queued, &active);
    format_trunc(reply, cap, "{\"queue\":%d,\"active\":%d,\"workers\":%d}\n", queued, active, workers);
    return;
  }
  copy_trunc(reply, cap, dispatch(q, &r));
}

void handle_request(int fd) {
  timeval tv = {WW_CLIENT_IO_TIMEOUT_MS / 1000, (WW_CLIENT_IO_TIMEOUT_MS % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  char buf[WW_REQUEST_MAX + 1];
  ssize_t n;
  do {
    n = read(fd, buf, WW_REQUEST_MAX);
  } while (n < 0 && errno == EINTR && !stop_requested());
  if (n <= 0) return;
  char reply[128];
  handle_request_text(&g_queue, buf, (size_t)n, g_settings.scan_workers, reply, sizeof reply);
  size_t len = strlen(reply);
  send(fd, reply, len, MSG_NOSIGNAL);
  finish_connection(fd);
}
