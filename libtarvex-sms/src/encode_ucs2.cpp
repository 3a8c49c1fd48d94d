// Multi-part SMS-SUBMIT PDUs in UCS-2, cut at code-unit boundaries that never
// split a surrogate pair.
#include "address.h"
#include "bytes.h"
#include "tarvex-sms.h"
#include "utf8.h"

namespace tsms {
namespace {

constexpr int32_t kSingleUnits = 70;  // 140 octets of user data
constexpr int32_t kPartUnits = 67;    // 134 octets after the 6-octet header
constexpr int32_t kMaxUnits = TARVEX_SMS_MAX_PARTS * kPartUnits;
constexpr uint8_t kSubmit = 0x11;
constexpr uint8_t kSubmitWithHeader = 0x51;
constexpr uint8_t kDcsUcs2 = 0x08;
constexpr uint8_t kValidityTenDays = 0xB0;
// Longest destination a full part (9 fixed octets, the 6-octet header and
// kPartUnits units) still fits into its slot with: 107 digit octets.
constexpr int32_t kMaxPhoneChars = 2 * (TARVEX_SMS_PART_SLOT - 9 - 6 - 2 * kPartUnits);

bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u < 0xDC00; }

struct part {
  int32_t first;  // index of its first unit
  int32_t count;
};

// Cuts n units into parts of at most kPartUnits. Returns the part count, or
// -1 when more than max_parts would be needed.
int32_t cut_parts(const uint16_t *units, int32_t n, part *parts, int32_t max_parts) {
  int32_t count = 0;
  for (int32_t pos = 0; pos < n;) {
    if (count == max_parts) return -1;
    int32_t take = n - pos < kPartUnits ? n - pos : kPartUnits;
    if (pos + take < n && is_high_surrogate(units[pos + take - 1])) --take;
    parts[count++] = {pos, take};
    pos += take;
  }
  return count;
}

// Writes one part PDU into a slot; returns its length or -1 when it does not
// fit the slot.
int32_t write_part(uint8_t *slot, const char *phone, int32_t phone_chars, const uint16_t *units,
                   part p, bool multi, uint8_t ref, int32_t total, int32_t seq) {
  writer w = make_writer(slot, TARVEX_SMS_PART_SLOT);
  int32_t udl = 2 * p.count + (multi ? 6 : 0);
  put(w, 0x00);  // no service centre: the modem's default
  put(w, multi ? kSubmitWithHeader : kSubmit);
  put(w, 0x00);  // message reference
  put(w, static_cast<uint8_t>(phone_chars));
  put(w, destination_type(phone_chars));
  put_semi_octets(w, phone, phone_chars);
  put(w, 0x00);  // protocol identifier
  put(w, kDcsUcs2);
  put(w, kValidityTenDays);
  put(w, static_cast<uint8_t>(udl));
  if (multi) {
    const uint8_t header[6] = {0x05, 0x00, 0x03, ref, static_cast<uint8_t>(total),
                               static_cast<uint8_t>(seq)};
    for (uint8_t b : header) put(w, b);
  }
  for (int32_t k = 0; k < p.count; ++k) {
    uint16_t u = units[p.first + k];
    put(w, static_cast<uint8_t>(u >> 8));
    put(w, static_cast<uint8_t>(u & 0xFF));
  }
  return w.ok ? w.pos : -1;
}

}  // namespace
}  // namespace tsms

using namespace tsms;

extern "C" int32_t pdu_encode_ucs2_parts(const char *phone, const char *text, uint8_t *out,
                                         int32_t *lengths, int32_t max_parts, int32_t ref) {
  if (phone == nullptr || phone[0] == 0 || text == nullptr || out == nullptr ||
      lengths == nullptr || max_parts < 1 || max_parts > TARVEX_SMS_MAX_PARTS)
    return -1;
  // The same bound for every text, so whether a number is accepted never
  // depends on how long the message is.
  int32_t phone_chars = number_length(phone, kMaxPhoneChars);
  if (phone_chars > kMaxPhoneChars) return -1;

  uint16_t units[kMaxUnits];
  int32_t n = utf8_to_utf16(text, units, kMaxUnits);
  if (n < 0) return -1;

  part parts[TARVEX_SMS_MAX_PARTS];
  int32_t count;
  bool multi = n > kSingleUnits;
  if (multi) {
    count = cut_parts(units, n, parts, max_parts);
    if (count < 0) return -1;
  } else {
    parts[0] = {0, n};
    count = 1;
  }
  for (int32_t k = 0; k < count; ++k) {
    int32_t len = write_part(out + k * TARVEX_SMS_PART_SLOT, phone, phone_chars, units, parts[k],
                             multi, static_cast<uint8_t>(ref & 0xFF), count, k + 1);
    if (len < 0) return -1;  // the number is too long for the slot
    lengths[k] = len;
  }
  return count;
}
