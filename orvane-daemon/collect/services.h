// Service probes: descriptor files, their validation, and the probes that
// decide whether a service is listed, whether it runs, and its extra values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collect/util.h"

namespace re2 {
class RE2;
}

namespace orvd::collect {

struct probeSpec {
  std::string type;     // "exec", "pidof" or "procd"
  std::string name;     // procd: init script and service name
  std::string pattern;  // pidof: process name
  std::string path;     // exec: absolute program path
  std::vector<std::string> args;
  std::string regex;    // exec extras: value pattern
  int64_t cache = 0;    // exec extras: seconds a result is reused, 0 = 300
  // `regex` compiled once, when the descriptor file is loaded.
  std::shared_ptr<const re2::RE2> re;
};

struct svcDesc {
  std::string id;
  std::string title;
  std::optional<probeSpec> running;
  std::map<std::string, probeSpec> extras;
};

// Decodes one descriptor file's JSON; nullopt when it is not a descriptor
// object (syntax error, wrong member types).
std::optional<svcDesc> decodeDescriptor(std::string_view text);

// nullopt when valid, else the first failing rule's text. validateProbe also
// compiles an exec probe's pattern into `re`.
std::optional<std::string> validateProbe(probeSpec& p);
std::optional<std::string> validateDescriptor(svcDesc& d);

// One descriptor file as last read: its bytes, and the descriptor or the
// warning they gave. Unchanged files are not decoded or compiled again.
struct descFile {
  std::string content;
  std::shared_ptr<const svcDesc> desc;  // null when the file gave a warning
  std::string warning;
};
using DescriptorCache = std::map<std::string, descFile>;  // by full path

struct Descriptors {
  std::map<std::string, std::shared_ptr<const svcDesc>> byId;
  std::vector<std::string> warnings;
};

// Reads "*.json" of each directory in order (names ascending); a later
// descriptor with the same id replaces an earlier one. `cache`, when given,
// is refreshed to hold exactly the files seen.
Descriptors loadDescriptors(const std::vector<std::string>& dirs,
                            DescriptorCache* cache = nullptr);

// Key: service id + '\0' + extra name.
using ExtraCache = std::map<std::string, execResult>;

struct runState {
  bool listed = false;
  bool running = false;
};

// Per-cycle context of the probes.
struct serviceRunner {
  const std::set<std::string>* procdRunning = nullptr;
  ExtraCache* cache = nullptr;
  WallClock now;  // the collector's clock
  std::string initDir = slowpath::kInitDir;
  Env env;

  runState runningState(const probeSpec& p) const;
  // The value and whether it counts.
  std::pair<std::string, bool> extraValue(const std::string& id, const std::string& extra,
                                          const probeSpec& p) const;
};

// The "services" section: every listed service with "running", "title"
// and the extras that gave a value (an extra may replace either key).
snapshot::Services buildServices(const std::map<std::string, std::shared_ptr<const svcDesc>>& descs,
                                 const serviceRunner& runner);

// Go-style %q quoting: the text in double quotes with escapes.
std::string quoteGo(std::string_view s);

// The value an extra probe's output gives (pattern match or trimmed first
// line); "" when nothing counts.
std::string extractValue(std::string_view output, const probeSpec& p);

}  // namespace orvd::collect
