// Access tokens from the network: Verify never accepts what Sign did not make.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "token/token.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kSecret(32, '\x5a');
  std::string_view tok(reinterpret_cast<const char*>(data), size);
  auto v = orvapi::token::Verify(kSecret, tok, 1700000000);
  // Without the key no input can carry a valid MAC, so nothing verifies
  // (expired included: the MAC is checked first).
  if (v.err != orvapi::token::VerifyError::Invalid) std::abort();
  // A token made from the same claims with the key always verifies.
  auto signed_ = orvapi::token::Sign(kSecret, "orvane-app-api", std::string(tok.substr(0, 64)) + "x",
                                     1700000000, 1700000900, "");
  if (!signed_ || !orvapi::token::Verify(kSecret, *signed_, 1700000000).ok()) std::abort();
  return 0;
}
