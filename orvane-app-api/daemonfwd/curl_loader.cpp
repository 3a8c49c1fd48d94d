#include "daemonfwd/curl_loader.h"

#include <dlfcn.h>

namespace orvapi::daemonfwd {

#ifdef ORV_CURL_LINKED
// Static builds have no dynamic loader to ask: libcurl is linked in, and a
// static binary pays nothing at start for code the call does not run.
const CurlAPI* loadCurl(std::string*) {
  static const CurlAPI api{&curl_easy_init,    &curl_easy_setopt, &curl_easy_perform,
                           &curl_easy_getinfo, &curl_easy_cleanup, &curl_easy_strerror};
  return &api;
}
#else

namespace {

template <typename F>
bool resolve(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

}  // namespace

const CurlAPI* loadCurl(std::string* err) {
  // One process serves one call; the library stays loaded until exit.
  static CurlAPI api;
  static bool loaded = false;
  static std::string failure;
  if (loaded) return &api;
  if (!failure.empty()) {
    if (err) *err = failure;
    return nullptr;
  }
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    failure = std::string("libcurl unavailable: ") + (why ? why : "dlopen failed");
    if (err) *err = failure;
    return nullptr;
  }
  bool ok = resolve(lib, "curl_easy_init", api.easy_init) &&
            resolve(lib, "curl_easy_setopt", api.easy_setopt) &&
            resolve(lib, "curl_easy_perform", api.easy_perform) &&
            resolve(lib, "curl_easy_getinfo", api.easy_getinfo) &&
            resolve(lib, "curl_easy_cleanup", api.easy_cleanup) &&
            resolve(lib, "curl_easy_strerror", api.easy_strerror);
  if (!ok) {
    failure = "libcurl unavailable: missing symbol";
    if (err) *err = failure;
    dlclose(lib);
    return nullptr;
  }
  loaded = true;
  return &api;
}

#endif

}  // namespace orvapi::daemonfwd
