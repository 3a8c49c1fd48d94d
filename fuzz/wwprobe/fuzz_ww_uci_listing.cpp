// `uci show tarvex` listings: the first input line is the slot looked for,
// the rest the listing. A section found is a plain section name's length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string slot = in.substr(0, nl);
  std::string listing = nl == std::string::npos ? "" : in.substr(nl + 1);
  char section[64];
  memset(section, 'x', sizeof section);
  if (find_slot_section_in(listing.c_str(), slot.c_str(), section, sizeof section) &&
      !memchr(section, 0, sizeof section))
    std::abort();
  char derived[64];
  section_from_slot(slot.c_str(), derived, sizeof derived);
  (void)is_plain_slot(slot.c_str());
  (void)is_plain_section(derived);
  return 0;
}
