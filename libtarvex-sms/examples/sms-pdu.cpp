// sms-pdu: a small companion for people who drive a modem in PDU mode.
//
//   sms-pdu encode [-s SMSC] NUMBER TEXT       one GSM 7-bit SMS-SUBMIT, or
//                                              UCS-2 parts when TEXT needs them
//   sms-pdu encode-ucs2 [-r REF] NUMBER TEXT   UCS-2 parts (UTF-8 TEXT)
//   sms-pdu decode HEX                         fields of an SMS-DELIVER
//   sms-pdu --help | --version
//
// Numbers, references and PDUs are checked here before the library sees
// them, so that bad input is refused in words with exit status 1 (usage
// errors: 2) rather than turned into a PDU no network would take.
//
// Encoded PDUs are printed in hex with the length AT+CMGS wants (the PDU
// without its service-centre part). Plain procedural C++ over libc only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "pdu_check.h"
#include "tarvex-sms.h"

namespace {

constexpr int kMaxPdu = 256;
// The same version-release as every program of the stack.
constexpr char kVersion[] = ORV_VERSION "-" ORV_RELEASE;
constexpr char kUsage[] =
    "usage: sms-pdu encode [-s SMSC] NUMBER TEXT\n"
    "       sms-pdu encode-ucs2 [-r REF] NUMBER TEXT\n"
    "       sms-pdu decode HEX\n"
    "       sms-pdu --help | --version\n"
    "NUMBER and SMSC are digits with an optional leading +; REF is 0 to 255.\n";

int usage() {
  fputs(kUsage, stderr);
  return 2;
}

// Every refused input ends here: one line in words, exit status 1.
int error(const char *why) {
  fprintf(stderr, "sms-pdu: %s\n", why);
  return 1;
}

void print_pdu(const uint8_t *pdu, int32_t len) {
  for (int32_t k = 0; k < len; ++k) printf("%02X", pdu[k]);
  printf("\n  AT+CMGS=%d\n", static_cast<int>(len - 1 - pdu[0]));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns the octet count, or -1 with the reason in why.
int32_t parse_hex(const char *hex, uint8_t *out, int32_t cap, char *why, size_t why_cap) {
  size_t n = strlen(hex);
  for (size_t k = 0; k < n; ++k)
    if (hex_value(hex[k]) < 0) {
      snprintf(why, why_cap, "the PDU is not hexadecimal (character %zu)", k + 1);
      return -1;
    }
  if (n % 2 != 0) {
    snprintf(why, why_cap, "the PDU has an odd number of hex digits");
    return -1;
  }
  if (n / 2 > static_cast<size_t>(cap)) {
    snprintf(why, why_cap, "the PDU is longer than %d octets", static_cast<int>(cap));
    return -1;
  }
  for (size_t k = 0; k < n; k += 2)
    out[k / 2] = static_cast<uint8_t>(hex_value(hex[k]) << 4 | hex_value(hex[k + 1]));
  return static_cast<int32_t>(n / 2);
}

// Decoded 7-bit text is ISO-8859-9; print it as UTF-8. Codes without a
// single-byte form (the Greek capitals) arrive as 0 and print as '?'.
void print_latin9(const char *text, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    uint8_t b = static_cast<uint8_t>(text[k]);
    int32_t cp = b;
    switch (b) {
      case 0x00: cp = '?'; break;
      case 0xD0: cp = 0x011E; break;
      case 0xDD: cp = 0x0130; break;
      case 0xDE: cp = 0x015E; break;
      case 0xF0: cp = 0x011F; break;
      case 0xFD: cp = 0x0131; break;
      case 0xFE: cp = 0x015F; break;
      default: break;
    }
    char utf8[5];
    if (ucs2_to_utf8(cp, utf8) > 0) fputs(utf8, stdout);
  }
}

// Big-endian UTF-16 code units to UTF-8; broken pairs print as U+FFFD.
void print_utf16(const uint8_t *p, int32_t octets) {
  for (int32_t k = 0; k + 1 < octets; k += 2) {
    int32_t u = p[k] << 8 | p[k + 1];
    if (u >= 0xD800 && u < 0xDC00 && k + 3 < octets) {
      int32_t low = p[k + 2] << 8 | p[k + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        k += 2;
      }
    }
    char utf8[5];
    if (ucs2_to_utf8(u, utf8) < 0) ucs2_to_utf8(0xFFFD, utf8);
    fputs(utf8, stdout);
  }
}

// Whether the library's 7-bit encoder has a septet (or escape pair) for the
// ISO-8859-1 byte b: one-character texts are encoded once and the septet
// read back. Bytes it would turn into '?' are not in its tables.
struct gsm_bytes {
  bool ok[256] = {};
  gsm_bytes() {
    for (int b = 1; b < 256; ++b) {
      const char text[2] = {static_cast<char>(b), 0};
      uint8_t pdu[32];
      // No centre, destination "1": the user data length is octet 9.
      int32_t len = pdu_encode(nullptr, "1", text, pdu, sizeof pdu);
      if (len < 11) continue;
      uint8_t septets[2];
      int32_t n = DecodePDUMessage_GSM_7bit(pdu + 10, len - 10, septets, pdu[9] < 2 ? pdu[9] : 2);
      ok[b] = b == '?' || (n == 1 && septets[0] != '?') || (n == 2 && septets[0] == 0x1B);
    }
  }
};

// The valid UTF-8 text as the ISO-8859-1 bytes pdu_encode takes, into out
// (room for 160 characters). Returns 1 when every character is in its
// tables; 0 when one is not (its position, from 1, in *first); -1 when the
// text has more than 160 characters, more than one 7-bit SMS holds.
constexpr size_t kMaxGsmChars = 160;
int to_gsm_bytes(const char *text, char (&out)[kMaxGsmChars + 1], size_t *first) {
  static const gsm_bytes table;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t n = 0, chars = 0;
  int result = 1;
  while (*s != 0) {
    // Checked before as UTF-8: the lead byte gives the sequence length.
    int len = *s < 0x80 ? 1 : *s < 0xE0 ? 2 : *s < 0xF0 ? 3 : 4;
    int32_t cp = len == 1 ? *s : *s & (0x3F >> (len - 1));
    for (int k = 1; k < len; ++k) cp = cp << 6 | (s[k] & 0x3F);
    ++chars;
    if (cp > 0xFF || !table.ok[cp]) {
      *first = chars;
      return 0;
    }
    if (n == kMaxGsmChars) result = -1;  // still looking for a UCS-2 character
    else out[n++] = static_cast<char>(cp);
    s += len;
  }
  out[n] = 0;
  return result;
}

int print_ucs2_parts(const char *phone, const char *text, int32_t ref) {
  static uint8_t slots[TARVEX_SMS_MAX_PARTS * TARVEX_SMS_PART_SLOT];
  int32_t lengths[TARVEX_SMS_MAX_PARTS];
  int32_t parts = pdu_encode_ucs2_parts(phone, text, slots, lengths, TARVEX_SMS_MAX_PARTS, ref);
  if (parts < 0) return error("the text needs more than 16 parts (1072 UTF-16 code units)");
  for (int32_t p = 0; p < parts; ++p) {
    printf("part %d/%d: ", static_cast<int>(p + 1), static_cast<int>(parts));
    print_pdu(slots + p * TARVEX_SMS_PART_SLOT, lengths[p]);
  }
  return 0;
}

int cmd_encode(int argc, char **argv) {
  char why[128];
  const char *smsc = nullptr, *phone = nullptr;
  int k = 0;
  if (argc >= 2 && strcmp(argv[0], "-s") == 0) {
    if (!check_number("service-centre number", argv[1], &smsc, why, sizeof why))
      return error(why);
    k = 2;
  }
  if (argc - k != 2) return usage();
  if (!check_number("destination number", argv[k], &phone, why, sizeof why)) return error(why);
  const char *text = argv[k + 1];
  if (utf16_length(text) < 0) return error("the text is not valid UTF-8");
  static char gsm[kMaxGsmChars + 1];
  size_t first = 0;
  int fits = to_gsm_bytes(text, gsm, &first);
  if (fits == 0) {
    // Never a silent '?': the whole text goes as UCS-2, and that is said
    // (by position: no part of the text is ever printed).
    if (smsc != nullptr)
      return error("the text needs UCS-2, whose PDUs use the modem's service centre; drop -s");
    fprintf(stderr, "sms-pdu: character %zu has no GSM 7-bit code: encoded as UCS-2\n", first);
    return print_ucs2_parts(phone, text, 0);
  }
  uint8_t pdu[kMaxPdu];
  // With the numbers checked, the room in pdu covers every header, so the
  // text is all that can still be refused.
  int32_t len = fits < 0 ? -1 : pdu_encode(smsc, phone, gsm, pdu, kMaxPdu);
  if (len < 0)
    return error(
        "the text needs more than the 160 septets of one SMS; encode-ucs2 splits long texts");
  print_pdu(pdu, len);
  return 0;
}

int cmd_encode_ucs2(int argc, char **argv) {
  char why[128];
  const char *phone = nullptr;
  int32_t ref = 0;
  int k = 0;
  if (argc >= 2 && strcmp(argv[0], "-r") == 0) {
    if (!check_reference(argv[1], &ref, why, sizeof why)) return error(why);
    k = 2;
  }
  if (argc - k != 2) return usage();
  if (!check_number("destination number", argv[k], &phone, why, sizeof why)) return error(why);
  if (utf16_length(argv[k + 1]) < 0) return error("the text is not valid UTF-8");
  return print_ucs2_parts(phone, argv[k + 1], ref);
}

int cmd_decode(int argc, char **argv) {
  if (argc != 1) return usage();
  char why[128];
  uint8_t pdu[512];
  int32_t len = parse_hex(argv[0], pdu, sizeof pdu, why, sizeof why);
  if (len < 0) return error(why);
  if (!check_deliver(pdu, len, why, sizeof why)) return error(why);
  int64_t when = 0;
  char sender[64];
  char text[256];
  int32_t dcs = 0, ref = 0, total = 0, seq = 0, udh = 0;
  int32_t n = pdu_decode(pdu, len, &when, sender, sizeof sender, text, sizeof text, &dcs, &ref,
                         &total, &seq, &udh);
  if (n < 0) return error("the library refused the PDU");  // not reached once checked
  time_t t = static_cast<time_t>(when);
  struct tm tm;
  char stamp[32] = "?";
  if (gmtime_r(&t, &tm) != nullptr) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &tm);
  printf("sender: %s\ntime:   %s\ndcs:    0x%02X\n", sender, stamp, static_cast<unsigned>(dcs));
  if (total > 0) printf("part:   %d of %d, reference %d\n", static_cast<int>(seq),
                        static_cast<int>(total), static_cast<int>(ref));
  fputs("text:   ", stdout);
  switch ((dcs >> 2) & 3) {
    case 0: {
      int32_t skip = (8 * udh + 6) / 7;
      print_latin9(text + skip, n - skip);
      break;
    }
    case 2: print_utf16(reinterpret_cast<uint8_t *>(text) + udh, n - udh); break;
    default: printf("(%d octets of 8-bit data)", static_cast<int>(n)); break;
  }
  putchar('\n');
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("sms-pdu %s\n", kVersion);
    return 0;
  }
  if (strcmp(argv[1], "encode") == 0) return cmd_encode(argc - 2, argv + 2);
  if (strcmp(argv[1], "encode-ucs2") == 0) return cmd_encode_ucs2(argc - 2, argv + 2);
  if (strcmp(argv[1], "decode") == 0) return cmd_decode(argc - 2, argv + 2);
  return usage();
}
