/*
 * Reads random bytes from the kernel until the whole buffer is filled, and renders bytes as hex
 * text.
 */
#include "sysrand/sysrand.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvapi::sysrand {

bool Read(void* buf, size_t n, std::string* err) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    // One call may deliver fewer bytes than asked for, or be interrupted by a signal, so the loop
    // continues from what it already has.
    ssize_t r = getrandom(p + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (err) *err = std::string("getrandom: ") + std::strerror(errno);
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string toHex(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; i++) {
    // High half first: the byte 0xa7 becomes "a7".
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::string Hex(size_t n) {
  std::vector<unsigned char> b(n);
  if (!Read(b.data(), n)) return "";
  return toHex(b.data(), n);
}

}  // namespace orvapi::sysrand
