// wwprobed: the modem scan daemon. Start-up, serving the socket and shutdown.
#include <errno.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <orv/errno_text.h>

#include "args.h"
#include "daemon.h"
#include "log.h"
#include "paths.h"
#include "queue.h"
#include "request.h"
#include "serve.h"
#include "settings.h"

namespace {

void on_signal(int) { request_stop(); }

void install_handlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the poll returns EINTR
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The socket belongs to the daemon holding the lock file. The kernel drops
// the lock with its process, so a socket still at the path without a holder
// is a dead daemon's and may be replaced, and a live daemon's never is.
// Returns the descriptor to keep open until exit (never passed to children),
// or -1 after a fatal line.
int take_socket_lock() {
  mkdir(WW_RUN_DIR, 0755);
  int fd = open(WW_LOCK_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_fatal("failed to open %s: %s", WW_LOCK_PATH, orv::errnoWords(errno));
    return -1;
  }
  int r;
  do r = flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK)
      log_fatal("socket path taken: %s is served by a running wwprobed", WW_SOCKET_PATH);
    else
      log_fatal("failed to lock %s: %s", WW_LOCK_PATH, orv::errnoWords(err));
    return -1;
  }
  return fd;
}

int open_socket() {
  unlink(WW_SOCKET_PATH);  // a dead daemon's: we hold the lock
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, WW_SOCKET_PATH, sizeof addr.sun_path - 1);
  if (fd < 0 || bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || chmod(WW_SOCKET_PATH, 0666) != 0 ||
      listen(fd, 32) != 0) {
    int err = errno;
    if (fd >= 0) close(fd);
    log_fatal("failed to setup socket %s: %s", WW_SOCKET_PATH, orv::errnoWords(err));
    return -1;
  }
  return fd;
}

// One of the modem package's data files, or null after logging which file
// and why: it cannot be read, or it is not JSON.
json_object* load_data_file(const char* path) {
  FILE* f = fopen(path, "re");
  if (!f) {
    log_fatal("failed to load modem json file %s: %s", path, orv::errnoWords(errno));
    return nullptr;
  }
  fclose(f);
  json_object* doc = json_object_from_file(path);
  if (!doc) log_fatal("failed to load modem json file %s: not valid JSON", path);
  return doc;
}

// The end of a start-up that failed after the data files were loaded.
int fail_startup() {
  json_object_put(g_modem_support);
  json_object_put(g_port_rule);
  log_close();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int bad = 0;
  switch (parse_args(argc, argv, &bad)) {
    case ARGS_HELP:
      fputs(ww_usage, stdout);
      return 0;
    case ARGS_VERSION:
      puts("wwprobed " WW_VERSION);
      return 0;
    case ARGS_BAD:
      fprintf(stderr, "wwprobed: unexpected argument '%s'\n%s", argv[bad], ww_usage);
      return 2;
  }
  // Children are reaped by their runner; an inherited SIG_IGN would make
  // the kernel reap them first and every command look timed out, the
  // settings reads included.
  signal(SIGCHLD, SIG_DFL);
  log_open();
  queue_init(&g_queue);

  settings_defaults(&g_settings);
  settings_load(&g_settings, getenv("TARVEX_SCAN_LOG_LEVEL"));
  log_set_threshold(g_settings.log_level);

  g_modem_support = load_data_file(WW_MODEM_SUPPORT);
  g_port_rule = g_modem_support ? load_data_file(WW_PORT_RULE) : nullptr;
  if (!g_modem_support || !g_port_rule) return fail_startup();

  install_handlers();
  int lock_fd = take_socket_lock();
  if (lock_fd < 0) return fail_startup();
  int listen_fd = open_socket();
  if (listen_fd < 0) {
    close(lock_fd);
    return fail_startup();
  }

  int workers = g_settings.scan_workers;
  pthread_t* threads = (pthread_t*)calloc((size_t)workers, sizeof(pthread_t));
  bool* started = (bool*)calloc((size_t)workers, sizeof(bool));
  if (!threads || !started) {
    log_fatal("cannot allocate the table of %d worker threads", workers);
    close(listen_fd);
    unlink(WW_SOCKET_PATH);
    close(lock_fd);
    free(threads);
    free(started);
    return fail_startup();
  }
  // Workers (and the probe threads and children they start) never take
  // SIGTERM/SIGINT; the main thread takes them only inside its poll, so a
  // stop request always ends the wait and is never missed between waits.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  for (int i = 0; i < workers; i++)
    started[i] = pthread_create(&threads[i], nullptr, worker_main, &g_queue) == 0;

  log_msg(LOG_LEVEL_NOTICE,
          "wwprobed started workers=%d at_timeout_fast=%d at_timeout_model=%d add_retry_delay=%d "
          "add_retry_max=%d",
          workers, g_settings.at_timeout_fast, g_settings.at_timeout_model, g_settings.add_retry_delay,
          g_settings.add_retry_max);

  serve_connections(listen_fd, &old);

  close(listen_fd);
  unlink(WW_SOCKET_PATH);
  close(lock_fd);  // only now: the path is clear for the next daemon
  queue_set_stop(&g_queue);
  for (int i = 0; i < workers; i++)
    if (started[i]) pthread_join(threads[i], nullptr);
  free(threads);
  free(started);
  json_object_put(g_modem_support);
  json_object_put(g_port_rule);
  queue_destroy(&g_queue);
  log_close();
  return 0;
}
