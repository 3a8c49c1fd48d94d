// "state.json" and the limiter file as found on disk: decoding never
// crashes, and what decodes re-encodes to a file that decodes the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ratelimit/limiter.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string err;
  if (auto st = orvapi::store::decodeState(in, &err)) {
    std::string once = orvapi::store::encodeState(*st);
    auto again = orvapi::store::decodeState(once, &err);
    if (!again || orvapi::store::encodeState(*again) != once) std::abort();
  }
  auto rl = orvapi::ratelimit::decodeState(in);
  std::string enc = orvapi::ratelimit::encodeState(rl);
  if (orvapi::ratelimit::encodeState(orvapi::ratelimit::decodeState(enc)) != enc) std::abort();
  return 0;
}
