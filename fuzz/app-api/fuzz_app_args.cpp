// The call's arguments: any stdin gives a map, every coercion is total and
// every reply built from it encodes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "args.h"
#include "entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  orvapi::Args a = orvapi::parseArgs(in);
  if (!a.is_object()) std::abort();
  for (auto it = a.begin(); it != a.end(); ++it) {
    orvapi::intOf(a, it.key());
    orvapi::wholeArg(a, it.key());
    orvapi::textArg(a, it.key());
    orvapi::textMapArg(a, it.key());
  }
  orvapi::Value data_ = orvapi::Value::object();
  data_["echo"] = a;
  std::string line = orvapi::encodeReply(orvapi::envelope::OK(data_));
  if (line.empty() || line.back() != '\n') std::abort();
  return 0;
}
