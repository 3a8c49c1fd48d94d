// The few libcurl entry points the status request uses, resolved with
// dlopen("libcurl.so.4") on first use.
#pragma once

#include <curl/curl.h>

#include <string>

namespace orvapi::daemonfwd {

struct CurlAPI {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

// The loaded API, or nullptr with *err set ("libcurl unavailable: ...").
const CurlAPI* loadCurl(std::string* err);

}  // namespace orvapi::daemonfwd
