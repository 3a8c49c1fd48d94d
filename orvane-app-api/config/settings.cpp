#include "config/settings.h"

#include <algorithm>
#include <chrono>

#include <orv/text.h>

namespace orvapi::config {

namespace {

constexpr const char* kPackage = "orvane-app-api";
constexpr std::chrono::milliseconds kUciLimit{3000};

bool hasWebScheme(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

void bound(int64_t& v, int64_t lo, int64_t hi) { v = std::clamp(v, lo, hi); }

}  // namespace

Settings Defaults() { return Settings{}; }

bool validServiceName(std::string_view name) {
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || name.size() > 32 || !lowerOrDigit(name[0])) return false;
  // Starting at the second character relies on the test above having refused an empty name.
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return lowerOrDigit(c) || c == '.' || c == '_' || c == '-';
  });
}

std::string unquote(std::string_view s) { return orv::text::unquote(s); }

void clamp(Settings& s) {
  bound(s.AccessTTL, 60, 86400);
  bound(s.RefreshTTL, 3600, 31536000);
  bound(s.RefreshAbsTTL, s.RefreshTTL, 63072000);
  bound(s.LoginFails, 1, 100);
  bound(s.Lockout, 5, 86400);
  bound(s.GlobalFails, 0, 10000);
  bound(s.GlobalWindow, 60, 86400);
  bound(s.MaxDevices, 1, 100);
  if (s.DaemonURL.empty()) s.DaemonURL = kDefaultDaemonURL;
}

void ApplyUCIShow(std::string_view text, Settings& s) {
  struct IntOption {
    const char* name;
    int64_t Settings::*field;
  };
  static constexpr IntOption kInts[] = {
      {"access_ttl", &Settings::AccessTTL},     {"refresh_ttl", &Settings::RefreshTTL},
      {"refresh_abs_ttl", &Settings::RefreshAbsTTL}, {"login_fails", &Settings::LoginFails},
      {"lockout", &Settings::Lockout},          {"global_fails", &Settings::GlobalFails},
      {"global_window", &Settings::GlobalWindow}, {"max_devices", &Settings::MaxDevices},
  };
  for (const auto& line : orv::text::parseUciShow(text)) {
    if (line.parts.size() < 3 || line.parts.front() != kPackage) continue;
    const std::string& opt = line.parts.back();
    const std::string& value = line.value;
    bool matched = false;
    for (const auto& io : kInts) {
      if (opt != io.name) continue;
      matched = true;
      if (auto v = orv::text::parseInt(value)) s.*io.field = *v;
    }
    if (matched) continue;
    if (opt == "daemon_url") {
      if (hasWebScheme(value)) s.DaemonURL = value;
    } else if (opt == "service_whitelist") {
      if (validServiceName(value)) s.ServiceWhitelist.push_back(value);
    }
  }
  clamp(s);
}

Settings Load(const orv::proc::Runner& run) {
  Settings s = Defaults();
  orv::proc::Options opt;
  opt.timeout = kUciLimit;
  opt.capture = orv::proc::Capture::Stdout;
  auto r = run({"uci", "-q", "show", kPackage}, opt);
  // A failed or timed-out command leaves the plain defaults, which already lie within the bounds
  // of clamp.
  if (!r.ok()) return s;
  ApplyUCIShow(r.output, s);
  return s;
}

}  // namespace orvapi::config
