// JSON from other programs: a compact text compacts to itself, whatever
// parse accepts appendCompact accepts too, and then both texts read back to
// the same value. (appendCompact also takes lone surrogate escapes such as
// "\ude00", which the grammar allows and parse refuses.)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <orv/json.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = orv::json::parse(text);
  std::string out = "x";
  bool ok = orv::json::appendCompact(out, text);
  if (!ok) {
    if (out != "x" || v) std::abort();  // a failure leaves the output alone
    return 0;
  }
  std::string_view compact = std::string_view(out).substr(1);
  std::string again;
  if (!orv::json::appendCompact(again, compact) || again != compact) std::abort();
  if (!v) return 0;
  auto back = orv::json::parse(compact);
  if (!back || v->dump() != back->dump()) std::abort();
  return 0;
}
