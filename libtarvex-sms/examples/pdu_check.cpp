/*
 * Validates numbers, references, UTF-8 text and received PDUs; all but the UTF-8 count, which just
 * gives -1, put the reason for a refusal in the caller's buffer through one formatting helper. The
 * PDU check walks the octets from the front and bounds each length before using it to find the
 * next field, so the order of its tests keeps its reads inside len. The time stamp and header
 * elements are examined by helpers once their octets are known to be present.
 */
#include "pdu_check.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int32_t kMaxCentreOctets = 12;  // its type octet and up to 11 digit octets
// 160 septets of 7 bits fill exactly the 140 octets below.
constexpr int32_t kMaxSeptets = 160;
constexpr int32_t kMaxUserOctets = 140;
constexpr uint8_t kHeaderIndicator = 0x40;

// Returns false in every case, so a caller can refuse and explain in one return statement.
bool fail(char *why, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool fail(char *why, size_t cap, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(why, cap, fmt, ap);
  va_end(ap);
  return false;
}

// Time stamp octets hold two decimal digits each, low nibble first.
int swapped_bcd(uint8_t octet) {
  int lo = octet & 0x0F, hi = octet >> 4;
  // 0x42 gives lo 2 and hi 4, hence 24; a nibble above 9 is no digit.
  return lo > 9 || hi > 9 ? -1 : 10 * lo + hi;
}

// Year, month, day, hour, minute, second (the time zone octet is not read).
bool valid_stamp(const uint8_t *t) {
  int v[6];
  for (int k = 0; k < 6; ++k)
    if ((v[k] = swapped_bcd(t[k])) < 0) return false;
  return v[1] >= 1 && v[1] <= 12 && v[2] >= 1 && v[2] <= 31 && v[3] <= 23 && v[4] <= 59 &&
         v[5] <= 59;
}

// Information elements of a user data header: each one's identifier and
// length octets, and its data, inside the h octets that follow the length.
bool header_elements_fit(const uint8_t *elements, int32_t h, char *why, size_t cap) {
  for (int32_t pos = 0; pos < h;) {
    // The first test must come first: it keeps the read of the length octet inside the header.
    // With h = 5 and an element of length 3, pos goes from 0 to 5 and the loop ends.
    if (pos + 2 > h || pos + 2 + elements[pos + 1] > h)
      return fail(why, cap, "user data header element at octet %d runs past the header", pos + 1);
    pos += 2 + elements[pos + 1];
  }
  return true;
}

}  // namespace

bool check_number(const char *what, const char *number, const char **digits, char *why,
                  size_t cap) {
  const char *d = number[0] == '+' ? number + 1 : number;
  size_t n = strlen(d);
  if (n == 0 || strspn(d, "0123456789") != n)
    return fail(why, cap, "%s must be digits with an optional leading +", what);
  if (n > static_cast<size_t>(kMaxAddressDigits))
    return fail(why, cap, "%s has %zu digits; an SMS address holds at most %d", what, n,
                kMaxAddressDigits);
  *digits = d;
  return true;
}

bool check_reference(const char *text, int32_t *ref, char *why, size_t cap) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *p = hex ? text + 2 : text;
  size_t n = strlen(p);
  // The digit test refuses the signs and spaces strtol would take, and 8 digits bound the value; a
  // bare "0x" fails on n = 0.
  bool ok = n > 0 && n <= 8 && strspn(p, hex ? "0123456789abcdefABCDEF" : "0123456789") == n;
  long v = ok ? strtol(p, nullptr, hex ? 16 : 10) : -1;
  if (!ok || v > 255) return fail(why, cap, "reference must be a number from 0 to 255");
  *ref = static_cast<int32_t>(v);
  return true;
}

int32_t utf16_length(const char *text) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  int32_t units = 0;
  while (*s != 0) {
    unsigned char b = *s++;
    int tail = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2
             : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
    if (tail < 0) return -1;  // continuation byte, overlong lead or past U+10FFFF
    // Keeps the lead byte's payload bits: E2 82 AC starts with 2 and becomes 0x20AC, one unit.
    // ASCII may lose a bit here, which doesn't affect the count.
    uint32_t v = b & (0x3F >> tail);
    for (int k = 0; k < tail; ++k, ++s) {
      if ((*s & 0xC0) != 0x80) return -1;  // a NUL stops here too
      v = v << 6 | (*s & 0x3F);
    }
    bool overlong = (tail == 2 && v < 0x800) || (tail == 3 && v < 0x10000);
    if (overlong || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return -1;
    units += v >= 0x10000 ? 2 : 1;
    // Stops long before units could overflow.
    if (units > (1 << 30)) return -1;
  }
  return units;
}

bool check_deliver(const uint8_t *pdu, int32_t len, char *why, size_t cap) {
  if (len < 1) return fail(why, cap, "the PDU is empty");
  const int32_t s = pdu[0];
  if (s > kMaxCentreOctets)
    return fail(why, cap, "service-centre length %d is more than %d octets", s, kMaxCentreOctets);
  if (len <= s + 1) return fail(why, cap, "the PDU ends inside the service-centre address");
  const uint8_t first = pdu[s + 1];
  if ((first & 0x03) != 0)
    return fail(why, cap, "first octet 0x%02X is not an SMS-DELIVER (message type %d%s)", first,
                first & 0x03, (first & 0x03) == 1 ? ", an SMS-SUBMIT" : "");
  if (len <= s + 2) return fail(why, cap, "the PDU ends before the sender length");
  const int32_t c = pdu[s + 2];
  if (c > kMaxAddressDigits)
    return fail(why, cap, "sender length %d is more than %d digits", c, kMaxAddressDigits);
  // Two digits share an octet, an odd last one taking a whole octet: s = 7 and c = 11 give i = 17,
  // with the user data length at 26.
  const int32_t i = s + 4 + (c + 1) / 2;  // protocol identifier
  if (len < i) return fail(why, cap, "sender length runs past the end of the PDU");
  if (len <= i + 9) return fail(why, cap, "the PDU ends before the user data length");
  if (!valid_stamp(pdu + i + 2)) return fail(why, cap, "the time stamp is not a date and time");
  const int32_t dcs = pdu[i + 1], udl = pdu[i + 9];
  const bool septets = ((dcs >> 2) & 3) == 0;
  if (udl > (septets ? kMaxSeptets : kMaxUserOctets))
    return fail(why, cap, "user data length %d is more than %d %s", udl,
                septets ? kMaxSeptets : kMaxUserOctets, septets ? "septets" : "octets");
  // Septets round up to whole octets: 10 of them are 70 bits, so 9 octets. The earlier length test
  // keeps have from being negative.
  const int32_t need = septets ? (7 * udl + 7) / 8 : udl, have = len - (i + 10);
  if (have < need)
    return fail(why, cap, "user data length %d runs past the end of the PDU", udl);
  if (have > need)
    return fail(why, cap, "%d octet%s after the end of the user data", have - need,
                have - need == 1 ? "" : "s");
  // Here have equals need, so this refuses a user data length of 0.
  if (have == 0) return fail(why, cap, "the message has no user data");
  if (first & kHeaderIndicator) {
    const int32_t h = pdu[i + 10];
    if (h + 1 > need) return fail(why, cap, "user data header runs past the user data");
    if (!header_elements_fit(pdu + i + 11, h, why, cap)) return false;
    // The header takes whole septets, rounded up: h = 5 is 6 octets or 48 bits, so 7 septets. A
    // length of 6 septets also needs 6 octets and passes the octet test above, but fails here.
    if (septets && udl < (8 * (h + 1) + 6) / 7)
      return fail(why, cap, "user data length %d is shorter than its header", udl);
  }
  return true;
}
