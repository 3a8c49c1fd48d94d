// Septet packing of the GSM 7-bit default alphabet: septet i occupies bits
// 7i to 7i + 6 of the octet stream, least significant bit first.
#include "tarvex-sms.h"

extern "C" int32_t EncodePDUMessage(const uint8_t *septets, int32_t count, uint8_t *out,
                                    int32_t out_len) {
  if (count < 0) return -1;
  // At most (7 * INT32_MAX + 7) / 8, which still fits 32 bits.
  int64_t need = (7 * static_cast<int64_t>(count) + 7) / 8;
  if (need == 0) return 0;
  if (septets == nullptr || out == nullptr || need > out_len) return -1;
  for (int64_t i = 0; i < need; ++i) out[i] = 0;
  for (int64_t i = 0; i < count; ++i) {
    uint32_t bits = static_cast<uint32_t>(septets[i] & 0x7F) << ((7 * i) % 8);
    int64_t at = (7 * i) / 8;
    out[at] = static_cast<uint8_t>(out[at] | (bits & 0xFF));
    if ((bits >> 8) != 0) out[at + 1] = static_cast<uint8_t>(out[at + 1] | (bits >> 8));
  }
  return static_cast<int32_t>(need);
}

extern "C" int32_t DecodePDUMessage_GSM_7bit(const uint8_t *octets, int32_t in_len,
                                             uint8_t *out, int32_t out_len) {
  if (octets == nullptr || out == nullptr) return 0;
  int32_t n = 0;
  for (; n < out_len; ++n) {
    int64_t bit = 7 * static_cast<int64_t>(n);
    int64_t at = bit / 8;
    if (at >= in_len) break;  // also ends at once when there is no input
    uint32_t shift = static_cast<uint32_t>(bit % 8);
    uint32_t v = octets[at] >> shift;
    // The septet spills into the next octet when it starts above bit 1; when
    // that octet is missing, the bits left in this one form the last septet.
    if (shift > 1 && at + 1 < in_len) v |= static_cast<uint32_t>(octets[at + 1]) << (8 - shift);
    out[n] = static_cast<uint8_t>(v & 0x7F);
  }
  return n;
}
