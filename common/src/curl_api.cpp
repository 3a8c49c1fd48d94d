#include "orv/curl_api.h"

#include <dlfcn.h>

namespace orv::curl {

#ifdef ORV_CURL_LINKED
// Static builds have no dynamic loader to ask: libcurl is linked in, and a
// static binary pays nothing at start for code the call does not run.
const API* load(std::string*) {
  static const API api{&curl_easy_init,    &curl_easy_setopt,  &curl_easy_perform,
                       &curl_easy_getinfo, &curl_easy_cleanup, &curl_easy_strerror,
                       &curl_slist_append, &curl_slist_free_all};
  return &api;
}
#else

namespace {

template <typename F>
bool resolve(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

struct Loaded {
  API api{};
  std::string failure;  // empty once loaded
};

Loaded open() {
  Loaded l;
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    l.failure = std::string("libcurl unavailable: ") + (why ? why : "dlopen failed");
    return l;
  }
  API& a = l.api;
  bool ok = resolve(lib, "curl_easy_init", a.easy_init) && resolve(lib, "curl_easy_setopt", a.easy_setopt) &&
            resolve(lib, "curl_easy_perform", a.easy_perform) && resolve(lib, "curl_easy_getinfo", a.easy_getinfo) &&
            resolve(lib, "curl_easy_cleanup", a.easy_cleanup) &&
            resolve(lib, "curl_easy_strerror", a.easy_strerror) &&
            resolve(lib, "curl_slist_append", a.slist_append) &&
            resolve(lib, "curl_slist_free_all", a.slist_free_all);
  if (!ok) {
    l.failure = "libcurl unavailable: missing symbol";
    dlclose(lib);
  }
  return l;
}

}  // namespace

const API* load(std::string* err) {
  // Tried once per process (the first caller's thread loads it).
  static const Loaded l = open();
  if (l.failure.empty()) return &l.api;
  if (err) *err = l.failure;
  return nullptr;
}

#endif

}  // namespace orv::curl
