// A short persistent log of the package operations app devices start:
// "history.json" in one directory, at most 30 records, oldest first. Every
// call is its own process, so writers are serialised by an flock on
// ".lock.history" and the file is replaced atomically; readers take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orv/json.h>

namespace orvapi::history {

inline constexpr const char* kFileName = "history.json";
inline constexpr const char* kLockName = ".lock.history";
inline constexpr size_t kMaxRecords = 30;
inline constexpr size_t kOutputTail = 512;  // bytes of output kept per record

struct Record {
  int64_t TS = 0;  // start, Unix s
  std::string Action;
  std::string Target;  // empty when the action had none
  bool OK = false;
  std::string Output;  // the tail of the command's combined output
  int64_t DurationMS = 0;
};

struct Store {
  std::string Dir;
  std::function<int64_t()> Clock;  // wall clock, Unix s, when empty

  // The records, oldest first; a missing, unreadable or unparsable file is
  // an empty list.
  std::vector<Record> Load() const;
  // Up to n records, newest first; n outside 1..30 counts as 30.
  std::vector<Record> List(int64_t n) const;
  // Appends one record (ts 0: now) keeping the last 30; an error text when
  // the directory, the lock or the replace fails.
  std::optional<std::string> Add(int64_t ts, const std::string& action, const std::string& target,
                                 bool ok, std::string_view output, int64_t durationMS) const;

  std::string path(std::string_view name) const;
};

// The last `max` bytes of s at most, starting on a UTF-8 character boundary
// (a character cut at the start is dropped whole, never half kept).
std::string_view tailUTF8(std::string_view s, size_t max);

// One record as a JSON object, keys in record order, "target" and "output"
// left out when empty (also the listing's form of an operation).
void writeRecord(orv::json::Writer& w, const Record& r);

// "history.json" bytes: one space of indentation per level, keys in record
// order, no final newline.
std::string encodeFile(const std::vector<Record>& items);
std::optional<std::vector<Record>> decodeFile(std::string_view text);

}  // namespace orvapi::history
