// `uci show` output: any text reads without a fault; every line read has a
// non-empty key whose parts join back to it, and its list items read too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <orv/text.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& line : orv::text::parseUciShow(text)) {
    std::string joined;
    for (size_t i = 0; i < line.parts.size(); ++i) joined += (i ? "." : "") + line.parts[i];
    if (line.key.empty() || joined != line.key) std::abort();
    for (const auto& item : orv::text::uciListItems(line.rawValue)) (void)item.size();
  }
  return 0;
}
