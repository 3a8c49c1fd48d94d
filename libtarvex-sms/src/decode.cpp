// SMS-DELIVER decoding: sender, time stamp, concatenation header and text.
#include "address.h"
#include "bytes.h"
#include "calendar.h"
#include "gsm7.h"
#include "tarvex-sms.h"

namespace tsms {
namespace {

constexpr uint8_t kHeaderIndicator = 0x40;
constexpr uint8_t kAlphanumeric = 0xD0;
constexpr uint8_t kIeConcat8 = 0x00;
constexpr uint8_t kIeConcat16 = 0x08;
constexpr uint8_t kIeSingleShift = 0x24;
constexpr uint8_t kIeLockingShift = 0x25;
constexpr uint8_t kLanguageTurkish = 1;

enum alphabet { kGsm7 = 0, kEightBit = 1, kUcs2 = 2, kReserved = 3 };

struct header_info {
  int32_t ref = 0, total = 0, seq = 0;
  gsm7_tables tables = default_tables();
};

// Walks the information elements of a user data header (the octets after
// its length octet). False when an element does not end inside it.
bool parse_header(reader h, header_info *info) {
  for (int32_t pos = 0; pos < h.len;) {
    uint8_t id = 0, len = 0;
    if (!byte_at(h, pos, &id) || !byte_at(h, pos + 1, &len)) return false;
    reader data = sub(h, pos + 2, len);
    if (data.len != len) return false;
    uint8_t d[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < len && k < 4; ++k) byte_at(data, k, &d[k]);
    if (id == kIeConcat8 && len == 3) {
      *info = {d[0], d[1], d[2], info->tables};
    } else if (id == kIeConcat16 && len == 4) {
      *info = {d[0] << 8 | d[1], d[2], d[3], info->tables};
    } else if (id == kIeLockingShift && len >= 1 && d[0] == kLanguageTurkish) {
      info->tables.base = turkish_base();
    } else if (id == kIeSingleShift && len >= 1 && d[0] == kLanguageTurkish) {
      info->tables.extension = turkish_extension();
    }
    pos += 2 + len;
  }
  if (info->total < 2) info->ref = info->total = info->seq = 0;
  return true;
}

int32_t two_digits(uint8_t octet) { return 10 * (octet & 0x0F) + (octet >> 4); }

void set(int32_t *p, int32_t v) {
  if (p != nullptr) *p = v;
}

}  // namespace
}  // namespace tsms

using namespace tsms;

extern "C" int32_t pdu_decode(const uint8_t *pdu, int32_t len, int64_t *timestamp, char *sender,
                              int32_t sender_len, char *text, int32_t text_len, int32_t *dcs,
                              int32_t *ref, int32_t *total, int32_t *seq, int32_t *udh_len) {
  if (pdu == nullptr || len <= 0) return -1;
  // A missing output buffer has no room at all.
  if (sender == nullptr) sender_len = 0;
  if (text == nullptr) text_len = 0;
  const reader in{pdu, len};
  uint8_t s = 0, c = 0;
  byte_at(in, 0, &s);
  if (!byte_at(in, s + 2, &c)) return -2;  // no room for the address length
  if (c >= sender_len) return -3;
  const int32_t i = s + 4 + (c + 1) / 2;  // protocol identifier
  uint8_t udl = 0;
  if (!byte_at(in, i + 9, &udl) || in.len <= i + 10) return -1;  // no user data
  uint8_t first = 0, type = 0, coding = 0;
  byte_at(in, s + 1, &first);
  byte_at(in, s + 3, &type);
  byte_at(in, i + 1, &coding);

  // Sender: alphanumeric addresses are packed septets, 4c / 7 of them.
  reader address = sub(in, s + 4, (c + 1) / 2);
  if (type == kAlphanumeric) {
    uint8_t *out = reinterpret_cast<uint8_t *>(sender);
    int32_t n = DecodePDUMessage_GSM_7bit(address.p, address.len, out, 4 * c / 7);
    n = septets_to_text(out, n, default_tables());
    sender[n] = 0;
  } else {
    semi_octets_to_text(address, c, sender);
  }

  // Time stamp, swapped-nibble decimal, taken as UTC.
  uint8_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t k = 0; k < 6; ++k) byte_at(in, i + 2 + k, &t[k]);
  if (timestamp != nullptr)
    *timestamp = utc_seconds(2000 + two_digits(t[0]), two_digits(t[1]), two_digits(t[2]),
                             two_digits(t[3]), two_digits(t[4]), two_digits(t[5]));

  const reader user_data = sub(in, i + 10, in.len - (i + 10));
  header_info header;
  int32_t header_len = 0;
  if (first & kHeaderIndicator) {
    uint8_t h = 0;
    byte_at(user_data, 0, &h);
    reader elements = sub(user_data, 1, h);
    if (elements.len != h || !parse_header(elements, &header)) return -1;
    header_len = h + 1;
  }
  set(udh_len, header_len);
  set(ref, header.ref);
  set(total, header.total);
  set(seq, header.seq);

  if (udl > text_len) return -1;
  set(dcs, coding);
  int32_t result = udl;
  uint8_t *out = reinterpret_cast<uint8_t *>(text);
  switch ((coding >> 2) & 3) {
    case kGsm7: {
      int32_t n = DecodePDUMessage_GSM_7bit(user_data.p, user_data.len, out, udl);
      int32_t skip = (8 * header_len + 6) / 7;  // header septets, fill bits included
      if (n < udl || udl < skip) return -1;
      result = skip + septets_to_text(out + skip, udl - skip, header.tables);
      break;
    }
    case kUcs2: {
      // The header is part of the user data, so it must lie inside it.
      if (user_data.len < udl || udl < header_len) return -1;
      for (int32_t k = 0; k < udl; ++k) out[k] = user_data.p[k];
      break;
    }
    default:  // 8-bit data and the reserved alphabet are not converted
      break;
  }
  if (text_len > 0) text[result < text_len ? result : text_len - 1] = 0;
  return result;
}
