/*
 * Formats a message into a fixed buffer, puts the program name and local time before it, and
 * writes the finished line to standard error under one lock.
 */
#include "logging/logger.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace orvd::logging {

namespace {
std::mutex writeMu;  // one line at a time, never interleaved
}

void Printf(const char* fmt, ...) {
  // vsnprintf cuts a longer message to 2047 bytes plus the terminator.
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (n < 0) return;

  time_t t = time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);

  std::string line = "orvane-daemon: ";
  line += stamp;
  line += msg;
  if (line.back() != '\n') line += '\n';

  std::lock_guard lock(writeMu);
  const char* p = line.data();
  size_t left = line.size();
  // write may accept part of the line, so the rest follows.
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) return;  // a closed stderr loses the line, nothing more
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace orvd::logging
