// Logging to syslog (ident "wwprobed", LOG_PID, facility daemon) with a
// threshold shared by all threads and changeable at run time.
#pragma once

enum {
  LOG_LEVEL_DEBUG = 0,
  LOG_LEVEL_INFO = 1,
  LOG_LEVEL_NOTICE = 2,
  LOG_LEVEL_WARN = 3,
  LOG_LEVEL_ERROR = 4,
};

// Exact, case-sensitive words; anything else is info.
int parse_log_level(const char* word);
void log_set_threshold(int level);
int log_threshold();
void log_open();
void log_close();
// Drops the message below the threshold, else syslog at 7 - level.
void log_msg(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A failure that ends start-up: syslog at LOG_ERR whatever the threshold,
// and the same line on stderr ("wwprobed: ..."), so that it is seen also
// when the daemon is started by hand or no syslog daemon runs.
void log_fatal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
