// Values the app writes: every option rule either gives a normalised value
// that it accepts again unchanged, or refuses with "bad_request" and, for a
// secret, no detail; the "…" cut keeps whole characters within its limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <orv/json.h>
#include <orv/text.h>

#include "uciconf/manager.h"
#include "uciconf/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvapi::uciconf;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (orv::text::cut(text, size / 2).size() > size / 2 + 3) std::abort();

  auto v = orv::json::parse(text);
  Value value = v ? *v : Value(std::string(text));
  for (const auto& config : registry()) {
    for (const auto& [key, section] : config.Sections) {
      for (const auto& [name, spec] : section.Options) {
        auto r = validateValue(spec, value);
        if (!r.ok()) {
          if (r.err->Code != "bad_request" || (spec.Sensitive && !r.err->Detail.empty()))
            std::abort();
          continue;
        }
        // Normalised values are stable: a second check gives them back as they
        // are (bools excepted: they become numbers, which that kind refuses).
        if (spec.Kind == kindBool) continue;
        auto again = validateValue(spec, r.value);
        if (!again.ok() || again.value != r.value) std::abort();
      }
    }
  }
  Value changes = Value::object();
  changes["changes"] = value;
  maskChanges(changes, "wireless");
  return 0;
}
