// The HTTP response reader on arbitrary bytes, fed in pieces whose sizes
// come from the input itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orv/http_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t cap = data[0] * 16;
  size_t step = data[1] % 64 + 1;
  std::string_view raw(reinterpret_cast<const char*>(data + 2), size - 2);
  orv::http::ResponseReader r(cap);
  auto st = orv::http::ResponseReader::State::More;
  for (size_t i = 0; i < raw.size() && st == orv::http::ResponseReader::State::More; i += step)
    st = r.feed(raw.substr(i, step));
  if (st == orv::http::ResponseReader::State::More) st = r.finish();
  if (st == orv::http::ResponseReader::State::Done) {
    auto resp = r.take();
    if (resp.body.size() > cap) __builtin_trap();
  }
  return 0;
}
