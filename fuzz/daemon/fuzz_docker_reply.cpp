// The Docker engine's container list over any bytes: counts stay
// consistent, lists keep their bound, running containers come first.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collect/docker_reply.h"

using namespace orvd::collect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  containerDigest d = parseContainerDigest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (d.running < 0 || d.running > d.total || d.unhealthy.size() > kDockerListMax ||
      d.containers.size() > kDockerListMax || static_cast<int64_t>(d.containers.size()) > d.total)
    std::abort();
  bool seenOther = false;
  for (const auto& c : d.containers) {
    if (c.name.empty()) std::abort();
    if (c.state != "running") seenOther = true;
    else if (seenOther) std::abort();
  }
  return 0;
}
