/*
 * Sends printf-style messages to syslog when they reach a threshold that may be changed while
 * other threads log; a second path skips that threshold and repeats the line on stderr.
 */
#include "log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

namespace {
int g_threshold = LOG_LEVEL_INFO;  // accessed with atomic builtins only
}

int parse_log_level(const char* word) {
  if (!word) return LOG_LEVEL_INFO;
  if (strcmp(word, "debug") == 0) return LOG_LEVEL_DEBUG;
  if (strcmp(word, "notice") == 0) return LOG_LEVEL_NOTICE;
  if (strcmp(word, "warn") == 0 || strcmp(word, "warning") == 0) return LOG_LEVEL_WARN;
  if (strcmp(word, "err") == 0 || strcmp(word, "error") == 0) return LOG_LEVEL_ERROR;
  return LOG_LEVEL_INFO;
}

void log_set_threshold(int level) { __atomic_store_n(&g_threshold, level, __ATOMIC_RELAXED); }
int log_threshold() { return __atomic_load_n(&g_threshold, __ATOMIC_RELAXED); }

void log_open() { openlog("wwprobed", LOG_PID, LOG_DAEMON); }
void log_close() { closelog(); }

void log_msg(int level, const char* fmt, ...) {
  if (level < log_threshold()) return;
  va_list ap;
  va_start(ap, fmt);
  // Levels rise with severity while syslog priorities fall, hence the subtraction: debug 0 gives
  // 7, error 4 gives 3.
  vsyslog(7 - level, fmt, ap);
  va_end(ap);
}

void log_fatal(const char* fmt, ...) {
  va_list ap, copy;
  va_start(ap, fmt);
  // vsyslog uses up ap, so the stderr line needs its own copy.
  va_copy(copy, ap);
  vsyslog(LOG_ERR, fmt, ap);
  fputs("wwprobed: ", stderr);
  vfprintf(stderr, fmt, copy);
  fputc('\n', stderr);
  va_end(copy);
  va_end(ap);
}
