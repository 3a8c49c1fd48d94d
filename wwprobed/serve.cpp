#include "serve.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "daemon.h"
#include "log.h"
#include "paths.h"
#include "queue.h"
#include "request.h"
#include "settings.h"

namespace {

enum conn_phase { CONN_FREE, CONN_READ, CONN_DRAIN };

struct conn {
  int fd;
  conn_phase phase;
  bool privileged;   // peer uid 0 (SO_PEERCRED)
  long long due_ms;  // monotonic deadline of the current phase
  long long opened_ms;
  size_t dropped;    // bytes read and dropped after the reply
};

long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void conn_close(conn* c) {
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
  c->phase = CONN_FREE;
}

bool peer_is_root(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == 0;
}

// One read; no reply when it gives nothing. After the reply our side is
// ended (the client sees end of file at once) and what the client still
// sends (the rest of a long line, the newline of a two-part write) is
// dropped until it closes: a socket closed with unread input resets the
// connection, and the client could lose the reply it has not read yet.
void conn_read(conn* c, long long now) {
  char buf[WW_REQUEST_MAX + 1];
  ssize_t n = recv(c->fd, buf, WW_REQUEST_MAX, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    conn_close(c);
    return;
  }
  char reply[128];
  handle_request_text(&g_queue, buf, (size_t)n, g_settings.scan_workers, c->privileged, reply,
                      sizeof reply);
  // The reply is far smaller than an empty socket buffer.
  send(c->fd, reply, strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(c->fd, SHUT_WR);
  c->phase = CONN_DRAIN;
  c->due_ms = now + WW_CLIENT_DRAIN_MS;
  c->dropped = 0;
}

void conn_drain(conn* c) {
  char sink[4096];
  ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    conn_close(c);
    return;
  }
  c->dropped += (size_t)n;
  if (c->dropped >= WW_CLIENT_DRAIN_MAX) conn_close(c);
}

// A free slot, or the oldest connection's, closed to make room.
conn* conn_slot(conn* table, int cap) {
  conn* oldest = nullptr;
  for (int i = 0; i < cap; i++) {
    if (table[i].phase == CONN_FREE) return &table[i];
    if (!oldest || table[i].opened_ms < oldest->opened_ms) oldest = &table[i];
  }
  // Debug only: any local user can make this happen as often as they like.
  log_msg(LOG_LEVEL_DEBUG, "too many clients, dropping the oldest");
  conn_close(oldest);
  return oldest;
}

void accept_all(int listen_fd, conn* table, int cap, long long now) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or transient (ECONNABORTED, EMFILE...): the next poll retries
    }
    conn* c = conn_slot(table, cap);
    c->fd = fd;
    c->phase = CONN_READ;
    c->privileged = peer_is_root(fd);
    c->opened_ms = now;
    c->due_ms = now + WW_CLIENT_IO_TIMEOUT_MS;
    c->dropped = 0;
  }
}

}  // namespace

void serve_connections(int listen_fd, const sigset_t* wait_mask) {
  int fl = fcntl(listen_fd, F_GETFL);
  if (fl >= 0) fcntl(listen_fd, F_SETFL, fl | O_NONBLOCK);
  conn table[WW_CLIENTS_MAX];
  for (conn& c : table) {
    c.fd = -1;
    c.phase = CONN_FREE;
  }
  pollfd pfds[WW_CLIENTS_MAX + 1];
  conn* owner[WW_CLIENTS_MAX + 1];
  bool backoff = false;  // accept failed for lack of descriptors
  while (!stop_requested()) {
    long long now = now_ms();
    long long wake = -1;
    nfds_t n = 0;
    pfds[n] = {listen_fd, (short)(backoff ? 0 : POLLIN), 0};
    owner[n++] = nullptr;
    for (conn& c : table) {
      if (c.phase == CONN_FREE) continue;
      if (now >= c.due_ms) {
        conn_close(&c);  // silent reader, or drain time over
        continue;
      }
      if (wake < 0 || c.due_ms < wake) wake = c.due_ms;
      pfds[n] = {c.fd, POLLIN, 0};
      owner[n++] = &c;
    }
    long long wait_ms = wake < 0 ? -1 : wake - now;
    if (backoff && (wait_ms < 0 || wait_ms > 10)) wait_ms = 10;
    timespec ts = {(time_t)(wait_ms / 1000), (long)(wait_ms % 1000) * 1000000};
    int r = ppoll(pfds, n, wait_ms < 0 ? nullptr : &ts, wait_mask);
    backoff = false;
    if (r < 0) continue;  // EINTR: the loop test sees a stop
    now = now_ms();
    for (nfds_t i = 1; i < n; i++) {
      if (!pfds[i].revents) continue;
      conn* c = owner[i];
      if (c->phase == CONN_READ) conn_read(c, now);
      else if (c->phase == CONN_DRAIN) conn_drain(c);
    }
    if (pfds[0].revents & POLLIN) {
      accept_all(listen_fd, table, WW_CLIENTS_MAX, now);
      backoff = errno == EMFILE || errno == ENFILE;
    }
  }
  for (conn& c : table) conn_close(&c);
}
