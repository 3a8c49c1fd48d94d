/*
 * Fills a settings struct in layers: built-in defaults, then the stored tarvex.main values, then
 * the log level from the environment. settings_load does not set the defaults itself, so a key
 * that cannot be read keeps whatever the struct held before.
 */
#include "settings.h"

#include <limits.h>
#include <string.h>

#include "log.h"
#include "paths.h"
#include "text.h"
#include "uci.h"

settings g_settings;

namespace {
const char* const kKeys[] = {"scan_workers",     "at_probe_workers", "at_timeout_fast",
                             "at_timeout_model", "add_retry_delay",  "add_retry_max",
                             "scan_log_level"};
}

void settings_defaults(settings* s) {
  s->scan_workers = 4;
  s->at_probe_workers = 4;
  s->at_timeout_fast = 2;
  s->at_timeout_model = 8;
  s->add_retry_delay = 8;
  s->add_retry_max = 5;
  s->log_level = LOG_LEVEL_INFO;
}

void settings_apply(settings* s, const char* key, const char* value) {
  if (!value) return;
  if (strcmp(key, "scan_log_level") == 0) {
    // An empty value keeps the current level instead of being parsed.
    if (*value) s->log_level = parse_log_level(value);
    return;
  }
  int v = parse_leading_int(value);
  // A number below min is ignored, while one above max is lowered to max. So 0 leaves scan_workers
  // as it was, but is accepted for add_retry_delay.
  struct {
    const char* name;
    int* field;
    int min;
    int max;
  } const rows[] = {
      {"scan_workers", &s->scan_workers, 1, WW_SCAN_WORKERS_MAX},
      {"at_probe_workers", &s->at_probe_workers, 1, INT_MAX},
      {"at_timeout_fast", &s->at_timeout_fast, 1, INT_MAX},
      {"at_timeout_model", &s->at_timeout_model, 1, INT_MAX},
      {"add_retry_delay", &s->add_retry_delay, 0, INT_MAX},
      {"add_retry_max", &s->add_retry_max, 0, INT_MAX},
  };
  // A value above the bound is taken as the bound: the setting asks for
  // many workers, not for thousands of threads.
  for (const auto& row : rows)
    if (strcmp(key, row.name) == 0 && v >= row.min) *row.field = v > row.max ? row.max : v;
}

void settings_load(settings* s, const char* env_level) {
  for (const char* key : kKeys) {
    char uci_key[64];
    char value[64];
    format_trunc(uci_key, sizeof uci_key, "tarvex.main.%s", key);
    if (uci_get(uci_key, value, sizeof value) == 0) settings_apply(s, key, value);
  }
  // Applied last, so the environment wins over the stored scan_log_level.
  if (env_level && *env_level) s->log_level = parse_log_level(env_level);
}
