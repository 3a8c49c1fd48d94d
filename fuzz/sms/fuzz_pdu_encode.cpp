// pdu_encode with arbitrary service centre, number, text and capacity; the
// septets it packs must unpack to the count it announced.
#include "fuzz_input.h"
#include "tarvex-sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in{data, size};
  int32_t out_len = take_byte(in) | (take_byte(in) & 1) << 8;
  uint8_t flags = take_byte(in);
  char *smsc = take_string(in);
  char *phone = take_string(in);
  char *text = take_string(in);
  uint8_t *out = static_cast<uint8_t *>(malloc(out_len ? out_len : 1));
  int32_t rc = pdu_encode(flags & 1 ? nullptr : smsc, phone, text, out, out_len);
  FUZZ_CHECK(rc == -1 || (rc > 0 && rc <= out_len));
  if (rc > 0) {
    int32_t a = out[0];
    int32_t p = a + 5 + (out[a + 3] + 1) / 2;
    FUZZ_CHECK(p + 4 <= rc);
    int32_t udl = out[p + 3];
    FUZZ_CHECK(udl <= 160 && rc == p + 4 + (7 * udl + 7) / 8);
  }
  free(out);
  free(text);
  free(phone);
  free(smsc);
  return 0;
}
