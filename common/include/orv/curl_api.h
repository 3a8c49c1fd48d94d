// The few libcurl entry points the programs use (the app API's status call,
// the daemon's remote write), resolved with dlopen("libcurl.so.4") on first
// use, so a process that never makes such a request never maps the library.
// Static builds (ORV_CURL_LINKED) link libcurl in instead.
#pragma once

#include <curl/curl.h>

#include <string>

namespace orv::curl {

struct API {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded API, or nullptr with *err set ("libcurl unavailable: ...").
// Thread-safe; the library stays loaded until exit.
const API* load(std::string* err);

}  // namespace orv::curl
