// pdu_encode_ucs2_parts with arbitrary number, text, part limit and
// reference; every part must stay inside its slot and carry the header.
#include "fuzz_input.h"
#include "tarvex-sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in{data, size};
  int32_t max_parts = take_byte(in) % 18;  // 0 and 17 are out of range
  int32_t ref = take_byte(in);
  char *phone = take_string(in);
  char *text = take_string(in);
  size_t slots = static_cast<size_t>(max_parts ? max_parts : 1) * TARVEX_SMS_PART_SLOT;
  uint8_t *out = static_cast<uint8_t *>(malloc(slots));
  int32_t *lengths = static_cast<int32_t *>(malloc(sizeof(int32_t) * (max_parts ? max_parts : 1)));
  int32_t rc = pdu_encode_ucs2_parts(phone, text, out, lengths, max_parts, ref);
  FUZZ_CHECK(rc == -1 || (rc >= 1 && rc <= max_parts));
  for (int32_t k = 0; k < rc; ++k) {
    const uint8_t *pdu = out + k * TARVEX_SMS_PART_SLOT;
    FUZZ_CHECK(lengths[k] >= 9 && lengths[k] <= TARVEX_SMS_PART_SLOT);
    int32_t d = (pdu[3] + 1) / 2;
    int32_t udl = pdu[8 + d];
    FUZZ_CHECK(lengths[k] == 9 + d + udl && udl <= 140);
    if (rc > 1) FUZZ_CHECK(pdu[1] == 0x51 && pdu[12 + d] == ref && pdu[13 + d] == rc &&
                           pdu[14 + d] == k + 1);
  }
  free(lengths);
  free(out);
  free(text);
  free(phone);
  return 0;
}
