// Description of the router itself: host name, model, firmware, kernel, time.
#pragma once

#include <cstdint>
#include <string>

#include <orv/json.h>

#include "paths.h"

namespace orvapi::hostinfo {

struct Paths {
  std::string model = paths::kSysinfoModel;
  std::string orvaneRelease = paths::kOrvaneRelease;
  std::string openwrtRelease = paths::kOpenwrtRelease;
  std::string osRelease = paths::kOsRelease;
};

struct RouterInfo {
  std::string name, model, release, kernel;
  int64_t ts = 0;
  // {"name","model","release","kernel","ts"}
  orv::json::Value toJSON() const;
};

// Never fails: a missing source gives an empty string.
RouterInfo Info(const Paths& p = {});

std::string readRelease(const Paths& p = {});

}  // namespace orvapi::hostinfo
