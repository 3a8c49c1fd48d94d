// The bus client's reply decoder on any bytes: it never reads outside them,
// keeps its limits, and what it accepts as a JSON text goes back into the
// bus encoding and out again as the same value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <orv/json.h>
#include <orv/ubus.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orv::ubus::Limits limits{.replyBytes = 1 << 16, .depth = 16};
  auto d = orv::ubus::formatData(data, size, limits);
  if (d.fail != orv::ubus::Fail::None) {
    if (!d.json.empty()) std::abort();
    return 0;
  }
  // One value over the limit may end the text past it, by one value at most.
  if (d.json.size() > limits.replyBytes + 1024) std::abort();
  auto v = orv::json::parse(d.json);
  if (!v) return 0;  // names and strings are bytes on the bus, not always UTF-8 or JSON
  std::string blob;
  // The encoder's reader is the stricter one about UTF-8.
  if (!orv::ubus::encodeMessage(d.json, blob)) return 0;
  auto again = orv::ubus::formatData(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(),
                                     orv::ubus::Limits{.replyBytes = 1 << 20, .depth = 64});
  if (again.fail != orv::ubus::Fail::None) std::abort();
  auto back = orv::json::parse(again.json);
  if (!back || back->dump() != v->dump()) std::abort();
  return 0;
}
