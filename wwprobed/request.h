// The control socket's request lines.
#pragma once
#include <stddef.h>

#include "queue.h"

#define WW_REQUEST_MAX 511  // bytes of a request line that count

struct request {
  char command[64];
  char arg[3][128];
  int argc;  // arguments present
};

// Cuts raw at WW_REQUEST_MAX bytes (and at a NUL), trims it and splits it
// into a command word and up to three arguments.
void request_parse(const char* raw, size_t len, request* r);
// Leading decimal integer of a delay word; no number and negatives give 0.
int parse_delay(const char* word);
// Carries out one request against q and writes the one-line reply
// (newline included) into reply. workers is the configured worker count;
// privileged says the caller is root: anyone may ask for the status, only
// root may queue work or change the log level.
void handle_request_text(job_queue* q, const char* raw, size_t len, int workers, bool privileged,
                         char* reply, size_t cap);
