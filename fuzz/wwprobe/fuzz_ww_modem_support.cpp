// The modem support list as any bytes: when they parse, every profile of
// every type loads and is found again by its id, or not at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <json-c/json.h>

#include "identify.h"

namespace {

void walkType(json_object* doc, const char* type, json_object* profiles) {
  json_object_object_foreach(profiles, name, entry) {
    modem_profile p;
    profile_init(&p);
    if (!load_profile(doc, type, name, &p)) std::abort();  // it is in the file
    profile_free(&p);
    json_object* id;
    if (!json_object_is_type(entry, json_type_object) || !json_object_object_get_ex(entry, "id", &id) ||
        !json_object_is_type(id, json_type_string))
      continue;
    char vid[16] = "", pid[16] = "";
    const char* s = json_object_get_string(id);
    const char* colon = strchr(s, ':');
    if (!colon || colon - s >= (long)sizeof vid || strlen(colon + 1) >= sizeof pid) continue;
    memcpy(vid, s, colon - s);
    strcpy(pid, colon + 1);
    char found[128];
    (void)find_profile_by_id(doc, type, vid, pid, found, sizeof found);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_tokener* tok = json_tokener_new();
  json_object* doc = json_tokener_parse_ex(tok, reinterpret_cast<const char*>(data), (int)size);
  json_tokener_free(tok);
  modem_profile p;
  profile_init(&p);
  (void)load_profile(doc, "usb", "x", &p);
  profile_free(&p);
  json_object* root;
  if (doc && json_object_object_get_ex(doc, "modem_support", &root) &&
      json_object_is_type(root, json_type_object)) {
    json_object_object_foreach(root, type, profiles) {
      if (json_object_is_type(profiles, json_type_object)) walkType(doc, type, profiles);
    }
  }
  json_object_put(doc);
  return 0;
}
