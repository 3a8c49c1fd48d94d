// Identifying a modem: probing its AT ports, reading the model and matching
// it against the profile list.
#pragma once
#include <stddef.h>

#include "discover.h"
#include "string_set.h"

struct json_object;

struct modem_profile {
  char name[128];
  char manufacturer[64];
  char platform[64];
  char pdp_index[32];
  char wcdma_band[512];
  char lte_band[512];
  char nsa_band[512];
  char sa_band[512];
  string_set modes;
};

void profile_init(modem_profile* p);
void profile_free(modem_profile* p);

// Model texts of one model query reply, in order, without repeats.
void extract_model_texts(const char* output, string_set* models);
// Profile name for a model text (cut to 127, lower-cased, alias table).
void model_profile_name(const char* model, char* out, size_t cap);
// Fills p from modem_support.<type>.<name>; false when any level is missing.
bool load_profile(json_object* support, const char* type, const char* name, modem_profile* p);
// Name of the first profile of the type whose id is vid:pid, in file order.
bool find_profile_by_id(json_object* support, const char* type, const char* vid, const char* pid,
                        char* name, size_t cap);

// The first preferred port that answered replaces the AT port.
void prefer_at_port(modem_candidate* c);
// Probes the candidate's ports in batches of probe_workers threads and sets
// the valid ports and the AT port.
void probe_ports(modem_candidate* c, int probe_workers, int timeout_fast);
// Reads the model over the valid ports and loads its profile. True on a match.
bool identify_modem(json_object* support, const char* type, const modem_candidate* c,
                    int timeout_model, modem_profile* p);
