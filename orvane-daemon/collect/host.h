// Host identity readers of the fast cycle.
#pragma once

#include <cstdint>
#include <string>

namespace orvd::collect {

// Whole seconds since boot from the first field of /proc/uptime; 0 when
// missing or unparsable.
int64_t readUptime(const std::string& path);

}  // namespace orvd::collect
