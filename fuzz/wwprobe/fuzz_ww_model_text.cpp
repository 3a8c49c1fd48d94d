// Model query replies: every model text read is non-empty, and each one
// gives a profile name that fits its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "identify.h"
#include "string_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string output(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  string_set models;
  string_set_init(&models);
  extract_model_texts(output.c_str(), &models);
  for (size_t i = 0; i < models.count; i++) {
    const char* model = models.items[i];
    if (!model[0]) std::abort();
    char name[128];
    model_profile_name(model, name, sizeof name);
    if (!memchr(name, 0, sizeof name)) std::abort();
  }
  string_set_free(&models);
  return 0;
}
