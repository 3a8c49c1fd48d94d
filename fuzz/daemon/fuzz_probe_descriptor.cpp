// Service descriptor files: any bytes decode or not without a fault; a
// descriptor that validates has its running probe, and each of its exec
// probes with a pattern carries the compiled pattern.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <re2/re2.h>

#include "collect/descriptor.h"

using namespace orvd::collect;

namespace {

bool compiledOK(const probeSpec& p) { return p.type != "exec" || p.regex.empty() || (p.re && p.re->ok()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = decodeDescriptor(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!d || validateDescriptor(*d)) return 0;
  if (!d->running || !compiledOK(*d->running)) std::abort();
  for (const auto& [name, p] : d->extras)
    if (!compiledOK(p)) std::abort();
  return 0;
}
