// Persistent state of the command in one directory: the device list
// ("state.json", changed only under the flock of ".lock" and replaced
// atomically) and the token-signing secret ("secret").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths.h"

namespace orvapi::store {


struct Device {
  std::string ID;               // 16 lowercase hex characters
  std::string Name;             // at most 96 bytes
  int64_t Created = 0;          // Unix s
  int64_t LastSeen = 0;         // Unix s
  std::string LastIP;
  std::string RefreshSHA256;    // digest of the current refresh token
  std::string PrevRefreshHash;  // digest the last rotation replaced
  int64_t RefreshExp = 0;       // Unix s
  int64_t RotCounter = 0;
  bool Revoked = false;
  std::string ConfigSID;
  int64_t ConfigSIDExp = 0;     // Unix s
};

struct State {
  std::vector<Device> Devices;
  Device* Find(std::string_view id);
  const Device* Find(std::string_view id) const;
};

// A change to run under the lock: returns an error text to abandon the
// update without saving, or nullopt to save.
using Change = std::function<std::optional<std::string>(State&)>;

template <typename T>
struct Loaded {
  T value{};
  std::optional<std::string> err;
  bool ok() const { return !err.has_value(); }
};

struct Store {
  std::string Dir = paths::kStateDir;

  Loaded<std::string> Secret() const;
  Loaded<std::vector<Device>> Load() const;
  Loaded<std::vector<Device>> Update(const Change& change) const;

  std::string path(std::string_view name) const;

 private:
  Loaded<std::string> createSecret(bool* existsBad) const;
  Loaded<std::string> replaceBadSecret(const std::string& cause) const;
};

// 16 lowercase hex characters; empty if the random source fails.
std::string NewDeviceID();

// "state.json" bytes: two-space indentation, keys in record order, no final
// newline.
std::string encodeState(const State& s);
// Parses "state.json"; nullopt with *err (the parser's reason) on failure.
std::optional<State> decodeState(std::string_view text, std::string* err);

// Re-indents compact JSON with `width` spaces per level.
std::string indentJSON(std::string_view compact, int width = 2);

}  // namespace orvapi::store
