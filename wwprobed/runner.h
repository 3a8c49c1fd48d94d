// Running outside commands with a time limit. Safe to call from any thread:
// all state stays with the caller.
#pragma once
#include <stddef.h>

#include "paths.h"

// The fixed script run_at hands to /bin/sh; port and command arrive only as
// the positional parameters $2 and $3.
#define WW_AT_SCRIPT                                                              \
  ". " WW_MODEM_UTIL "; if [ \"$1\" = 1 ]; then fastat \"$2\" \"$3\"; else at \"$2\" " \
  "\"$3\"; fi"

#define WW_AT_OUTPUT_CAP 4096  // run_at's output buffer must hold this many bytes

// Runs argv (PATH search, no shell) with stdout and stderr on one pipe.
// Keeps up to cap - 1 bytes of output, NUL-terminated; the rest is read and
// dropped. Returns the exit status (0-255; 127 when the program cannot be
// started), -1 when the child died by a signal or on pipe/spawn failure, -2
// when the limit passed (SIGTERM, then SIGKILL 200 ms later).
int run_capture(const char* const* argv, char* out, size_t cap, int timeout_seconds);

#define WW_RUN_INPUT_CAP 4096  // PIPE_BUF: the most input run_capture_input takes

// run_capture with input (up to WW_RUN_INPUT_CAP bytes, NUL-terminated) on
// the child's stdin; nullptr gives /dev/null. Longer input fails (-1)
// before anything is started.
int run_capture_input(const char* const* argv, const char* input, char* out, size_t cap,
                      int timeout_seconds);

// Runs one AT command through the modem shell library, in a process group
// of its own. out must hold WW_AT_OUTPUT_CAP bytes. Returns the exit
// status, -1 on a signal or pipe/spawn failure, -2 on timeout (the whole
// group is terminated and then killed).
int run_at(const char* port, const char* command, bool fast, int timeout_seconds, char* out);
