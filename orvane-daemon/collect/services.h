// Service probes: loading the descriptor files, and the probes that decide
// whether a service is listed, whether it runs, and its extra values.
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

#include "collect/descriptor.h"
#include "collect/runner.h"

namespace orvd::collect {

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
  std::string initDir = paths::initDir;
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

// The value an extra probe's output gives (pattern match or trimmed first
// line); "" when nothing counts.
std::string extractValue(std::string_view output, const probeSpec& p);

}  // namespace orvd::collect
