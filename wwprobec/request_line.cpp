/*
 * Turns command-line words into the single text line that the daemon reads. The first word picks
 * the form, a wrong word count is a usage error, and left-out trailing words get defaults, so the
 * daemon sees a fixed number of fields. Values are copied unchecked.
 */
#include "request_line.h"

#include <stdio.h>
#include <string.h>

const char wwc_usage[] =
    "Usage:\n"
    "  wwprobec add <slot> <usb|pcie> [delay_seconds]\n"
    "  wwprobec remove <section> [delay_seconds]\n"
    "  wwprobec disable <slot> [delay_seconds]\n"
    "  wwprobec scan [usb|pcie|all] [delay_seconds]\n"
    "  wwprobec set-log-level <debug|info|notice|warn|err>\n"
    "  wwprobec status\n";

namespace {

const char* word_or(int count, const char* const* words, int i, const char* fallback) {
  return i < count ? words[i] : fallback;
}

}  // namespace

int build_request_line(int count, const char* const* w, char* line, size_t cap) {
  if (count < 1 || cap == 0) return -1;
  const char* cmd = w[0];
  // Stays -1 when no command matches, which the last line turns into a usage error.
  int n = -1;
  if (strcmp(cmd, "add") == 0) {
    if (count != 3 && count != 4) return -1;
    n = snprintf(line, cap, "add %s %s %s", w[1], w[2], word_or(count, w, 3, "0"));
  } else if (strcmp(cmd, "remove") == 0 || strcmp(cmd, "disable") == 0) {
    if (count != 2 && count != 3) return -1;
    n = snprintf(line, cap, "%s %s %s", cmd, w[1], word_or(count, w, 2, "0"));
  } else if (strcmp(cmd, "scan") == 0) {
    // No count check here: words after the delay are ignored.
    n = snprintf(line, cap, "scan %s %s", word_or(count, w, 1, "all"), word_or(count, w, 2, "0"));
  } else if (strcmp(cmd, "set-log-level") == 0) {
    if (count != 2) return -1;
    n = snprintf(line, cap, "set-log-level %s", w[1]);
  } else if (strcmp(cmd, "status") == 0) {
    n = snprintf(line, cap, "status");
  }
  // snprintf returns the untruncated length, so a line cut to cap - 1 characters still counts as
  // success.
  return n < 0 ? -1 : 0;
}
