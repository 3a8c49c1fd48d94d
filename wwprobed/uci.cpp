#include "uci.h"

#include <string.h>

#include "paths.h"
#include "runner.h"
#include "text.h"

namespace {

const size_t kScratch = 256;  // output of commands whose result is ignored
const size_t kSectionMax = 32;

uci_runner g_uci_run = run_capture;  // set before any worker starts

void run_ignored(const char* const* argv, int timeout) {
  char scratch[kScratch];
  g_uci_run(argv, scratch, sizeof scratch, timeout);
}

void run_pair(const char* verb, const char* key, const char* value) {
  char pair[WW_UCI_PAIR_CAP];
  format_trunc(pair, sizeof pair, "%s=%s", key, value ? value : "");
  const char* argv[] = {"uci", "-q", verb, pair, nullptr};
  run_ignored(argv, WW_UCI_TIMEOUT);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void uci_use_runner(uci_runner run) { g_uci_run = run ? run : run_capture; }

int uci_get(const char* key, char* out, size_t cap) {
  const char* argv[] = {"uci", "-q", "get", key, nullptr};
  int rc = g_uci_run(argv, out, cap, WW_UCI_TIMEOUT);
  if (rc == 0) trim_in_place(out);
  return rc;
}

void uci_set(const char* key, const char* value) { run_pair("set", key, value); }
void uci_add_list(const char* key, const char* value) { run_pair("add_list", key, value); }

void uci_del(const char* key) {
  const char* argv[] = {"uci", "-q", "del", key, nullptr};
  run_ignored(argv, WW_UCI_TIMEOUT);
}

void uci_reorder(const char* key, int position) {
  char pair[WW_UCI_PAIR_CAP];
  format_trunc(pair, sizeof pair, "%s=%d", key, position);
  const char* argv[] = {"uci", "-q", "reorder", pair, nullptr};
  run_ignored(argv, WW_UCI_TIMEOUT);
}

void uci_commit(const char* config) {
  const char* argv[] = {"uci", "commit", config, nullptr};
  run_ignored(argv, WW_UCI_COMMIT_TIMEOUT);
}

int uci_show_tarvex(char* out, size_t cap) {
  const char* argv[] = {"uci", "-q", "show", "tarvex", nullptr};
  return g_uci_run(argv, out, cap, WW_UCI_TIMEOUT);
}

void section_from_slot(const char* slot, char* section, size_t cap) {
  char buf[WW_SECTION_CAP];
  copy_trunc(buf, sizeof buf, slot);
  for (char* p = buf; *p; p++)
    if (*p == ':' || *p == '-' || *p == '.') *p = '_';
  copy_trunc(section, cap, buf);
}

bool find_slot_section_in(const char* listing, const char* slot, char* section, size_t cap) {
  const char* line = listing;
  while (line && *line) {
    const char* end = strchr(line, '\n');
    size_t len = end ? (size_t)(end - line) : strlen(line);
    char text[WW_UCI_SHOW_CAP];
    copy_trunc_n(text, sizeof text, line, len);
    line = end ? end + 1 : nullptr;
    const char* marker = strstr(text, ".slot=");
    if (!starts_with(text, "tarvex.") || !marker) continue;
    char value[160];
    copy_trunc(value, sizeof value, marker + 6);
    trim_in_place(value);
    size_t vlen = strlen(value);
    if (vlen >= 2 && (value[0] == '\'' || value[0] == '"')) {
      memmove(value, value + 1, vlen - 2);
      value[vlen - 2] = '\0';
    }
    if (strcmp(value, slot) != 0) continue;
    const char* name = text + 7;
    size_t nlen = (size_t)(marker - name);
    char found[WW_SECTION_CAP];
    copy_trunc_n(found, sizeof found, name, nlen);
    copy_trunc(section, cap, found);
    return true;
  }
  return false;
}

bool find_slot_section(const char* slot, char* section, size_t cap) {
  char listing[WW_UCI_SHOW_CAP];
  if (uci_show_tarvex(listing, sizeof listing) != 0) return false;
  return find_slot_section_in(listing, slot, section, cap);
}

void slot_option(const char* slot, const char* option, char* out, size_t cap) {
  if (cap) out[0] = '\0';
  char section[WW_SECTION_CAP];
  if (!find_slot_section(slot, section, sizeof section)) return;
  char key[WW_UCI_PAIR_CAP];
  format_trunc(key, sizeof key, "tarvex.%s.%s", section, option);
  if (uci_get(key, out, cap) != 0 && cap) out[0] = '\0';
}

bool is_plain_slot(const char* slot) {
  size_t len = strlen(slot);
  if (len == 0 || len > kSectionMax || slot[0] == '.') return false;
  for (const char* p = slot; *p; p++)
    if (!is_name_char(*p) && *p != ':' && *p != '.' && *p != '-') return false;
  return true;
}

bool is_plain_section(const char* section) {
  size_t len = strlen(section);
  if (len == 0 || len > kSectionMax) return false;
  for (const char* p = section; *p; p++)
    if (!is_name_char(*p)) return false;
  return true;
}
