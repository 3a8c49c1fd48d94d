// Single SMS-SUBMIT PDU in the GSM 7-bit default alphabet.
#include "address.h"
#include "bytes.h"
#include "gsm7.h"
#include "tarvex-sms.h"

namespace tsms {

constexpr uint8_t kSubmitRelativeValidity = 0x11;  // SMS-SUBMIT, relative VP
constexpr uint8_t kInternational = 0x91;
constexpr uint8_t kValidityTenDays = 0xB0;
constexpr uint8_t kDcsDefaultAlphabet = 0x00;

}  // namespace tsms

using namespace tsms;

extern "C" int32_t pdu_encode(const char *smsc, const char *phone, const char *text,
                              uint8_t *out, int32_t out_len) {
  if (out == nullptr || phone == nullptr || text == nullptr || out_len <= 1) return -1;
  writer w = make_writer(out, out_len);

  // Service-centre part: length octet a, then type and digits.
  int32_t sc_chars = smsc == nullptr ? 0 : number_length(smsc, kMaxCentreChars);
  if (sc_chars > 0) {
    int32_t a = 1 + semi_octet_count(sc_chars);
    if (sc_chars > kMaxCentreChars || !room(w, 1 + a)) return -1;
    put(w, static_cast<uint8_t>(a));
    put(w, kInternational);
    put_semi_octets(w, smsc, sc_chars);
  } else {
    put(w, 0x00);
  }

  // First octet, message reference, destination length and type.
  int32_t dest_chars = number_length(phone, kMaxNumberChars);
  if (dest_chars > kMaxNumberChars || !room(w, 4)) return -1;
  put(w, kSubmitRelativeValidity);
  put(w, 0x00);
  put(w, static_cast<uint8_t>(dest_chars));
  put(w, destination_type(dest_chars));
  if (!room(w, semi_octet_count(dest_chars))) return -1;
  put_semi_octets(w, phone, dest_chars);

  // Protocol identifier, coding, validity and the user data length.
  if (!room(w, 4)) return -1;
  put(w, 0x00);
  put(w, kDcsDefaultAlphabet);
  put(w, kValidityTenDays);

  uint8_t septets[kMaxSeptets];
  int32_t count = text_to_septets(text, septets);
  if (count < 0) return -1;
  put(w, static_cast<uint8_t>(count));
  int32_t packed = EncodePDUMessage(septets, count, out + w.pos, w.cap - w.pos);
  if (packed < 0 || !w.ok) return -1;
  return w.pos + packed;
}
