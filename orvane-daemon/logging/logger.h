// The process-wide logger: every line goes to standard error as
// "orvane-daemon: YYYY/MM/DD HH:MM:SS message". Safe from any thread.
#pragma once

namespace orvd::logging {

// printf-style; a newline is added when the message has none.
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace orvd::logging
