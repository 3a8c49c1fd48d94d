// UCI command wrappers (each key and value one argument, never a shell),
// slot and section names.
#pragma once
#include <stddef.h>

#define WW_UCI_PAIR_CAP 768      // key=value for set and add_list
#define WW_UCI_SHOW_CAP 16384    // listing of the tarvex configuration
#define WW_SECTION_CAP 128       // section names up to 127 characters

#include "runner.h"

// Every uci command goes through this runner (run_capture_input's
// contract: input is the command's stdin, nullptr for none); tests put a
// fake configuration behind it. nullptr restores run_capture_input.
typedef int (*uci_runner)(const char* const* argv, const char* input, char* out, size_t cap,
                          int timeout_seconds);
void uci_use_runner(uci_runner run);

// "uci -q get key"; on status 0 the output is trimmed. Returns the status.
int uci_get(const char* key, char* out, size_t cap);
void uci_set(const char* key, const char* value);
void uci_add_list(const char* key, const char* value);
void uci_del(const char* key);
void uci_reorder(const char* key, int position);
void uci_commit(const char* config);
// "uci -q show tarvex"; returns the status.
int uci_show_tarvex(char* out, size_t cap);

// Changes collected into "uci -q batch" runs: one process for many
// writes. Each command is the same key=value argument as the one-command
// form, single-quoted; a value with a control character (a newline above
// all) is not trusted to a batch line and runs as its own command, after
// the batch collected so far. Results are ignored, as with uci_set.
struct uci_batch {
  char text[WW_RUN_INPUT_CAP];
  size_t used;
};
void uci_batch_init(uci_batch* b);
void uci_batch_set(uci_batch* b, const char* key, const char* value);
void uci_batch_add_list(uci_batch* b, const char* key, const char* value);
void uci_batch_del(uci_batch* b, const char* key);
// Appends "commit config" and runs what is collected.
void uci_batch_commit(uci_batch* b, const char* config);

// One "uci -q show tarvex" read once and asked many times. When the show
// failed or may have been cut at the buffer's size, every question goes to
// uci itself instead, so the answers are always those of uci_get.
struct uci_listing {
  char text[WW_UCI_SHOW_CAP];
  bool complete;
};
void uci_listing_load(uci_listing* l);
// uci_get's answer (status, trimmed value) for a tarvex key; a list item
// is cut at WW_UCI_PAIR_CAP - 1 bytes, beyond any option read here.
int uci_listing_get(const uci_listing* l, const char* key, char* out, size_t cap);
// slot_option's answer.
void uci_listing_slot_option(const uci_listing* l, const char* slot, const char* option, char* out,
                             size_t cap);

// Slot name cut to 127 characters, ':', '-' and '.' replaced by '_'.
void section_from_slot(const char* slot, char* section, size_t cap);

// Finds the tarvex section whose option slot equals slot in a listing of
// the tarvex configuration. Returns true and fills section when found.
bool find_slot_section_in(const char* listing, const char* slot, char* section, size_t cap);
// Same over the live configuration.
bool find_slot_section(const char* slot, char* section, size_t cap);
// uci_get of tarvex.<slot section>.<option>, or "" when there is none.
void slot_option(const char* slot, const char* option, char* out, size_t cap);

// Request-side checks of outside names. A slot is a sysfs device name such
// as 1-1.2 or 0000:01:00.0: letters, digits, ':', '.', '-' and '_', not
// starting with '.', and short enough that its section name is one too. A
// section name is 1 to 32 characters of A-Z, a-z, 0-9 and '_'.
bool is_plain_slot(const char* slot);
bool is_plain_section(const char* section);
