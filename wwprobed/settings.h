// Daemon settings, read once at start from tarvex.main and held
// process-wide (read-only after start-up).
#pragma once

struct settings {
  int scan_workers;      // worker threads
  int at_probe_workers;  // AT probes at once for one modem
  int at_timeout_fast;   // seconds for one port probe
  int at_timeout_model;  // seconds for one model query
  int add_retry_delay;   // seconds before a failed add is retried
  int add_retry_max;     // retries after the first failed try
  int log_level;
};

extern settings g_settings;

void settings_defaults(settings* s);
// Applies one tarvex.main value by key name ("scan_workers", ...); a value
// that is not accepted keeps the current one. Unknown keys are ignored.
void settings_apply(settings* s, const char* key, const char* value);
// Reads the seven keys with uci_get in table order, then applies
// env_level (TARVEX_SCAN_LOG_LEVEL) when it is set and non-empty.
void settings_load(settings* s, const char* env_level);
