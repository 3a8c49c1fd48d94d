// The Docker engine's container list reply (GET /containers/json?all=1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/snapshot.h"

namespace orvd::collect {

inline constexpr size_t kDockerListMax = 8;

// Counts of all and running containers, the names of unhealthy ones and the
// first containers, running ones first, then by name (lists at most
// kDockerListMax long). All zero when the body is not a list of containers.
struct containerDigest {
  int64_t running = 0;
  int64_t total = 0;
  std::vector<std::string> unhealthy;
  std::vector<snapshot::DockerContainer> containers;
};

containerDigest parseContainerDigest(std::string_view body);

}  // namespace orvd::collect
