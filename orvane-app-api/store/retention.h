// Which device records the list keeps. Every login adds one, and a record
// that no refresh can revive would otherwise stay for ever, making every
// later write of "state.json" (one per login and refresh, fsynced on flash)
// larger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/store.h"

namespace orvapi::store {

struct Retention {
  int64_t AccessTTL = 900;           // s: how long a token issued at last sight works
  int64_t RefreshAbsTTL = 15552000;  // s: a chain's lifetime from the device's creation
  size_t MaxDevices = 12;            // records kept at most (at least 1)
};

// Whether no refresh token of the device can be used any more: revoked, its
// refresh expiry passed, or its chain's absolute lifetime over.
bool chainDead(const Device& d, const Retention& r, int64_t now);

// Removes the records whose chain is dead once the last access token issued
// to them has also expired (tokens are issued no later than "last_seen"), so
// a token in hand keeps answering "device revoked" until its own expiry.
// Answers the removed records.
std::vector<Device> Prune(State& st, const Retention& r, int64_t now);

// Makes room for one more record under the cap: removes the least recently
// seen records (the earlier in the list on a tie) until fewer than
// MaxDevices remain. Answers the removed records.
std::vector<Device> MakeRoom(State& st, const Retention& r);

}  // namespace orvapi::store
