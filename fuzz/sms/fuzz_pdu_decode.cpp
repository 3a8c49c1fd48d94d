// pdu_decode over arbitrary octets with arbitrary small output capacities,
// plus the septet unpacker on the same bytes.
#include "fuzz_input.h"
#include "tarvex-sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in{data, size};
  // Capacities of 0 to 39 for the sender and 0 to 255 for the text, so both often fall short of
  // what the PDU holds.
  int32_t sender_len = take_byte(in) % 40;
  int32_t text_len = take_byte(in);
  if (in.n > 4096) return 0;
  uint8_t *pdu = static_cast<uint8_t *>(malloc(in.n ? in.n : 1));
  memcpy(pdu, in.p, in.n);
  char *sender = static_cast<char *>(malloc(sender_len ? sender_len : 1));
  char *text = static_cast<char *>(malloc(text_len ? text_len : 1));
  int64_t ts;
  int32_t dcs, ref, total, seq, udh;
  int32_t rc = pdu_decode(pdu, static_cast<int32_t>(in.n), &ts, sender_len ? sender : nullptr,
                          sender_len, text_len ? text : nullptr, text_len, &dcs, &ref, &total,
                          &seq, &udh);
  FUZZ_CHECK(rc >= -3 && rc <= text_len);
  if (rc >= 0) {
    // With sender_len 0 memchr finds nothing, so this also demands that pdu_decode never succeeds
    // without room for the sender's NUL.
    FUZZ_CHECK(memchr(sender, 0, sender_len) != nullptr);
    FUZZ_CHECK(udh >= 0 && udh <= 256 && total >= 0 && total <= 255);
    // A total of 0 marks a single message and leaves no reference or sequence; a total of 1 is not
    // accepted.
    FUZZ_CHECK(total == 0 ? ref == 0 && seq == 0 : total >= 2);
  }

  uint8_t *septets = static_cast<uint8_t *>(malloc(text_len ? text_len : 1));
  // Reads the PDU from its first octet as packed septets, whatever its fields say.
  int32_t n = DecodePDUMessage_GSM_7bit(pdu, static_cast<int32_t>(in.n), septets, text_len);
  FUZZ_CHECK(n >= 0 && n <= text_len);
  for (int32_t k = 0; k < n; ++k) FUZZ_CHECK(septets[k] < 0x80);
  free(septets);
  free(text);
  free(sender);
  free(pdu);
  return 0;
}
