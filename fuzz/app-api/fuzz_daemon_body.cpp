// The daemon's reply body: what is accepted is one object that the reply
// embeds without failing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "daemonfwd/client.h"
#include "entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = orvapi::daemonfwd::checkBody(body, false);
  if (!r.ok()) return 0;
  orvapi::envelope::Reply d;
  d["snapshot"] = orvapi::envelope::RawJSON{r.body};
  std::string out;
  if (!orvapi::envelope::Marshal(orvapi::envelope::OK(std::move(d)), out)) std::abort();
  return 0;
}
