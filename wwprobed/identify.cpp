/*
 * Finds out which serial ports answer AT commands and which modem profile fits. probe_ports has to
 * run first: it fills valid_ports and at_port, and identify_modem asks only the valid ports for a
 * model. Each model text is mapped to a profile name and looked up in the support document by bus
 * type. If no model leads to a profile, the USB ids are tried instead.
 */
#include "identify.h"

#include <json-c/json.h>
#include <json-c/json_object_iterator.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "paths.h"
#include "runner.h"
#include "text.h"

namespace {

// contains must be lower case, because the model text is lowered before the search. profile is
// copied as it stands and may have capitals.
struct alias_row {
  const char* contains;
  const char* profile;
};

// Tried in order; "mv32-w-a" must come before "mv32-w".
const alias_row kModelAliases[] = {
    {"nl668", "nl668"},         {"nl678", "nl678"},         {"em120k", "em120k"},
    {"fm350-gl", "fm350-gl"},   {"fm190w-gl", "fm190w-gl"}, {"rm500u-ea", "rm500u-ea"},
    {"mv31-w", "t99w175"},      {"t99w175", "t99w175"},     {"mv32-w-a", "mv32-w-a"},
    {"mv32-w", "mv32-w-b"},     {"t99w373", "t99w373"},     {"t99w368", "t99w368"},
    {"dp25-42843-47", "t99w640"}, {"sim8380g", "SIM8380G-M2"}, {"rg200u-cn", "rg200u-cn"},
    {"nu313-m2", "srm821"},     {"m601", "n510m"},
};

const char* const kModelCommands[] = {"AT+CGMM", "AT+CGMM?", "AT+GMM"};

// The output is cleared first, so a missing or non-string member reads as "".
void copy_member(json_object* obj, const char* key, char* out, size_t cap) {
  json_object* v;
  out[0] = '\0';
  if (json_object_object_get_ex(obj, key, &v) && json_object_is_type(v, json_type_string))
    copy_trunc(out, cap, json_object_get_string(v));
}

// One per thread. The thread writes answered and the starter reads it only after the join, so no
// lock is needed.
struct probe {
  const char* port;
  int timeout;
  bool answered;
};

void* probe_at_port(void* arg) {
  probe* p = (probe*)arg;
  p->answered = false;
  struct stat st;
  // A port without a device node counts as silent, and no command is sent for it.
  if (stat(p->port, &st) != 0) return nullptr;
  // The port as a JSON string literal, so a path cannot break out of it.
  json_object* port = json_object_new_string(p->port);
  char message[192];
  format_trunc(message, sizeof message, "{ \"at_port\": %s }",
               json_object_to_json_string_ext(port, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
  // The literal printed above belongs to this object, so it may be released only once the message
  // is built.
  json_object_put(port);
  const char* close_argv[] = {"ubus", "call", "at-daemon", "close", message, nullptr};
  char scratch[256];
  // The result is ignored; the probe goes ahead whether or not the close worked.
  run_capture(close_argv, scratch, sizeof scratch, WW_UBUS_CLOSE_TIMEOUT);
  char out[WW_AT_OUTPUT_CAP];
  int rc = run_at(p->port, "ATI", true, p->timeout, out);
  // An echoed "ATI" is enough even without "OK", but the run itself must have succeeded.
  p->answered = rc == 0 && (strstr(out, "OK") || strstr(out, "ATI"));
  return nullptr;
}

}  // namespace

void profile_init(modem_profile* p) {
  memset(p, 0, sizeof *p);
  string_set_init(&p->modes);
}

void profile_free(modem_profile* p) { string_set_free(&p->modes); }

// Collects candidate model names line by line, skipping blanks, "OK" and echoed commands. A line
// of +CGMM: "RM500U-EA" yields RM500U-EA, while a plain line is taken whole.
void extract_model_texts(const char* output, string_set* models) {
  const char* line = output;
  while (line && *line) {
    const char* end = strchr(line, '\n');
    size_t len = end ? (size_t)(end - line) : strlen(line);
    char text[WW_AT_OUTPUT_CAP];
    copy_trunc_n(text, sizeof text, line, len);
    line = end ? end + 1 : nullptr;
    trim_in_place(text);
    if (!text[0] || strcmp(text, "OK") == 0 || starts_with(text, "AT")) continue;
    if (strstr(text, "+CGMM:")) {
      char* value = strchr(text, ':') + 1;
      trim_in_place(value);
      if (*value == '"') value++;
      if (char* quote = strchr(value, '"')) *quote = '\0';
      // value points into text, so the ranges overlap and memmove is required; the + 1 carries the
      // terminator along.
      memmove(text, value, strlen(value) + 1);
    }
    string_set_add(models, text);
  }
}

// The first alias contained in the lowered text wins: "MV32-W-A" gives "mv32-w-a", and plain
// "MV32-W" gives "mv32-w-b". Without a match the lowered text itself is the profile name.
void model_profile_name(const char* model, char* out, size_t cap) {
  char lower[128];
  copy_trunc(lower, sizeof lower, model);
  lower_ascii(lower);
  for (const alias_row& row : kModelAliases) {
    if (strstr(lower, row.contains)) {
      copy_trunc(out, cap, row.profile);
      return;
    }
  }
  copy_trunc(out, cap, lower);
}

// All lookups precede the first write, so a failed call leaves p untouched and the caller can go
// on trying names.
bool load_profile(json_object* support, const char* type, const char* name, modem_profile* p) {
  json_object *root, *bytype, *entry, *modes;
  if (!support || !json_object_object_get_ex(support, "modem_support", &root) ||
      !json_object_object_get_ex(root, type, &bytype) ||
      !json_object_object_get_ex(bytype, name, &entry))
    return false;
  // Clears modes from an earlier load, which would otherwise mix with the new ones.
  string_set_truncate(&p->modes, 0);
  copy_trunc(p->name, sizeof p->name, name);
  copy_member(entry, "manufacturer", p->manufacturer, sizeof p->manufacturer);
  copy_member(entry, "platform", p->platform, sizeof p->platform);
  copy_member(entry, "pdp_index", p->pdp_index, sizeof p->pdp_index);
  copy_member(entry, "wcdma_band", p->wcdma_band, sizeof p->wcdma_band);
  copy_member(entry, "lte_band", p->lte_band, sizeof p->lte_band);
  copy_member(entry, "nsa_band", p->nsa_band, sizeof p->nsa_band);
  copy_member(entry, "sa_band", p->sa_band, sizeof p->sa_band);
  if (json_object_object_get_ex(entry, "modes", &modes) && json_object_is_type(modes, json_type_array)) {
    size_t n = json_object_array_length(modes);
    for (size_t i = 0; i < n; i++) {
      json_object* item = json_object_array_get_idx(modes, i);
      if (json_object_is_type(item, json_type_string)) string_set_add(&p->modes, json_object_get_string(item));
    }
  }
  return true;
}

bool find_profile_by_id(json_object* support, const char* type, const char* vid, const char* pid,
                        char* name, size_t cap) {
  json_object *root, *bytype;
  if (!support || !json_object_object_get_ex(support, "modem_support", &root) ||
      !json_object_object_get_ex(root, type, &bytype) || !json_object_is_type(bytype, json_type_object))
    return false;
  char want[40];
  format_trunc(want, sizeof want, "%s:%s", vid, pid);
  // The json-c iterator needs an object, which the type check above ensures.
  json_object_iterator it = json_object_iter_begin(bytype);
  json_object_iterator end = json_object_iter_end(bytype);
  for (; !json_object_iter_equal(&it, &end); json_object_iter_next(&it)) {
    char id[64];
    json_object* entry = json_object_iter_peek_value(&it);
    if (!json_object_is_type(entry, json_type_object)) continue;
    copy_member(entry, "id", id, sizeof id);
    // Exact, case-sensitive comparison; the first matching entry gives its key as the profile
    // name.
    if (strcmp(id, want) == 0) {
      copy_trunc(name, cap, json_object_iter_peek_name(&it));
      return true;
    }
  }
  return false;
}

// Replaces the at_port chosen so far with the first preferred port that answered; if none did, the
// earlier choice stands.
void prefer_at_port(modem_candidate* c) {
  for (size_t i = 0; i < c->preferred_ports.count; i++) {
    if (string_set_contains(&c->valid_ports, c->preferred_ports.items[i])) {
      copy_trunc(c->at_port, sizeof c->at_port, c->preferred_ports.items[i]);
      return;
    }
  }
}

void probe_ports(modem_candidate* c, int probe_workers, int timeout_fast) {
  size_t n = c->ports.count;
  if (n == 0) return;
  probe* probes = (probe*)calloc(n, sizeof(probe));
  pthread_t* threads = (pthread_t*)calloc(n, sizeof(pthread_t));
  bool* started = (bool*)calloc(n, sizeof(bool));
  if (probes && threads && started) {
    // With 5 ports and 2 workers the batches are 0-1, 2-3 and 4; a worker count below 1 becomes 1.
    size_t batch = probe_workers > 0 ? (size_t)probe_workers : 1;
    for (size_t first = 0; first < n; first += batch) {
      size_t last = first + batch < n ? first + batch : n;
      for (size_t i = first; i < last; i++) {
        probes[i] = probe{c->ports.items[i], timeout_fast, false};
        started[i] = pthread_create(&threads[i], nullptr, probe_at_port, &probes[i]) == 0;
      }
      // Joining in index order keeps valid_ports in discovery order, however fast each port
      // answers, and only this thread changes the candidate. A port whose thread did not start is
      // left out.
      for (size_t i = first; i < last; i++) {
        if (!started[i]) continue;
        pthread_join(threads[i], nullptr);
        if (!probes[i].answered) continue;
        string_set_add(&c->valid_ports, probes[i].port);
        if (!c->at_port[0]) copy_trunc(c->at_port, sizeof c->at_port, probes[i].port);
      }
    }
    prefer_at_port(c);
  }
  free(probes);
  free(threads);
  free(started);
}

bool identify_modem(json_object* support, const char* type, const modem_candidate* c,
                    int timeout_model, modem_profile* p) {
  for (size_t i = 0; i < c->valid_ports.count; i++) {
    for (const char* command : kModelCommands) {
      char out[WW_AT_OUTPUT_CAP];
      if (run_at(c->valid_ports.items[i], command, false, timeout_model, out) != 0) continue;
      string_set models;
      string_set_init(&models);
      extract_model_texts(out, &models);
      bool matched = false;
      for (size_t m = 0; m < models.count && !matched; m++) {
        char name[128];
        model_profile_name(models.items[m], name, sizeof name);
        // An unknown name is no failure: the next text, command and port are tried in turn.
        matched = load_profile(support, type, name, p);
      }
      string_set_free(&models);
      if (matched) return true;
    }
  }
  // Last resort by USB ids. Both must be present, as the lookup key joins them.
  char name[128];
  return c->vendor_id[0] && c->product_id[0] &&
         find_profile_by_id(support, type, c->vendor_id, c->product_id, name, sizeof name) &&
         load_profile(support, type, name, p);
}
