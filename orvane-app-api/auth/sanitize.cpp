#include "auth/sanitize.h"

#include <arpa/inet.h>

#include <cstdint>

#include <orv/text.h>

namespace orvapi::auth {

namespace {

// Decodes one UTF-8 character at s[i]; an invalid byte gives U+FFFD, length 1.
uint32_t decode(std::string_view s, size_t i, size_t& len) {
  unsigned char c = s[i];
  len = 1;
  if (c < 0x80) return c;
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (d & 0x3F);
  }
  static const uint32_t minOf[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minOf[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = n;
  return cp;
}

bool isControl(uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::string sanitizeName(std::string_view name) {
  std::string_view in = orv::text::trimSpace(name);
  std::string out;
  for (size_t i = 0; i < in.size() && out.size() < kMaxNameBytes;) {
    size_t len;
    uint32_t cp = decode(in, i, len);
    if (!isControl(cp)) {
      if (cp == 0xFFFD && len == 1) out += "\xEF\xBF\xBD";
      else out.append(in.substr(i, len));
    }
    i += len;
  }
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
  std::string addr = t;
  size_t pct = t.find('%');
  if (pct != std::string::npos) {
    if (pct + 1 == t.size()) return "";  // an empty zone is no zone
    addr = t.substr(0, pct);
  }
  return inet_pton(AF_INET6, addr.c_str(), buf) == 1 ? t : "";
}

}  // namespace orvapi::auth
