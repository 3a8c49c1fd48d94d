// Control socket request lines: the split stays inside its fields, and every
// request gets exactly one reply line.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "queue.h"
#include "request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* raw = reinterpret_cast<const char*>(data);
  request r;
  request_parse(raw, size, &r);
  if (r.argc < 0 || r.argc > 3 || !memchr(r.command, 0, sizeof r.command)) std::abort();
  for (const auto& a : r.arg)
    if (!memchr(a, 0, sizeof a)) std::abort();
  (void)parse_delay(r.arg[0]);

  job_queue q;
  queue_init(&q);
  char reply[256];
  handle_request_text(&q, raw, size, 2, /*privileged=*/true, reply, sizeof reply);
  size_t n = strnlen(reply, sizeof reply);
  if (n == 0 || n == sizeof reply || reply[n - 1] != '\n' || memchr(reply, '\n', n - 1)) std::abort();
  queue_destroy(&q);
  return 0;
}
