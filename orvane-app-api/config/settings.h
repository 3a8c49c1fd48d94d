// Settings of the command, read from the UCI package "orvane-app-api" on
// every call. Reading never fails: bad values are ignored, out-of-range ones
// pulled to the nearest bound, a missing package leaves the defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <orv/proc.h>

namespace orvapi::config {

inline constexpr const char* kDefaultDaemonURL = "http://127.0.0.1:8899/api/v1/status";

struct Settings {
  int64_t AccessTTL = 900;            // s
  int64_t RefreshTTL = 2592000;       // s, sliding
  int64_t RefreshAbsTTL = 15552000;   // s, from the device's creation
  int64_t LoginFails = 5;             // failures that start a lockout
  int64_t Lockout = 300;              // s, base lockout
  int64_t GlobalFails = 20;           // read and bounded; nothing acts on it
  int64_t GlobalWindow = 600;         // s; likewise
  // Device records kept at most; a login beyond it drops the least recently
  // seen. Each login and refresh rewrites the whole list on flash (about
  // 0.5 KB a record), so the default keeps that write within 8 KiB.
  int64_t MaxDevices = 12;
  std::string DaemonURL = kDefaultDaemonURL;
  std::vector<std::string> ServiceWhitelist;
};

Settings Defaults();

// Runs `uci -q show orvane-app-api` (3 s limit) and applies its output.
Settings Load(const orv::proc::Runner& run = orv::proc::defaultRunner());

void ApplyUCIShow(std::string_view text, Settings& s);
void clamp(Settings& s);
std::string unquote(std::string_view s);

// "^[a-z0-9][a-z0-9._-]{0,31}$"
bool validServiceName(std::string_view name);

}  // namespace orvapi::config
