/*
 * Cleans the device name and the client address that Login puts into a device record. A name is
 * repaired and falls back to a fixed word, while an address is either kept whole or dropped.
 */
#include "auth/sanitize.h"

#include <arpa/inet.h>

#include <cstdint>

#include <orv/text.h>

namespace orvapi::auth {

namespace {

bool isControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string sanitizeName(std::string_view name) {
  std::string_view in = orv::text::trimSpace(name);
  std::string out;
  // The size is tested before appending, so a four-byte character added at 95 bytes gives 99; the
  // cut below then steps back to 95.
  for (size_t i = 0; i < in.size() && out.size() < kMaxNameBytes;) {
    char32_t cp = 0;
    size_t len = orv::text::decodeUTF8(in, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // an invalid byte becomes U+FFFD
      len = 1;
    } else if (!isControl(cp)) {
      out.append(in.substr(i, len));
    }
    i += len;
  }
  // Dropping control characters can expose spaces at the ends, hence the second trim.
  std::string trimmed(orv::text::trimSpace(out));
  if (trimmed.empty()) return "device";
  if (trimmed.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) cut--;
    trimmed.resize(cut);
  }
  return trimmed;
}

std::string sanitizeIP(std::string_view ip) {
  std::string t(orv::text::trimSpace(ip));
  if (t.empty() || t.size() > kMaxIPBytes) return "";
  unsigned char buf[16];
  if (t.find(':') == std::string::npos) {
    return inet_pton(AF_INET, t.c_str(), buf) == 1 ? t : "";
  }
  // inet_pton takes no zone, so fe80::1%br0 is checked as fe80::1 yet returned with its zone.
  std::string addr = t;
  size_t pct = t.find('%');
  if (pct != std::string::npos) {
    if (pct + 1 == t.size()) return "";  // an empty zone is no zone
    addr = t.substr(0, pct);
  }
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1 ? t : "";
}

}  // namespace orvapi::auth
