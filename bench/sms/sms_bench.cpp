// ns per call of this library and of libgammu on the same messages: a
// 160-character GSM 7-bit message and a 3-part UCS-2 message, encoded (from
// UTF-8 text to SMS-SUBMIT) and decoded (SMS-DELIVER PDUs built by libgammu).
#include <benchmark/benchmark.h>

#include <string>

#include "gammu_peer.h"
#include "tarvex-sms.h"

namespace {

// Twelve digits without a plus sign; gammu_split passes that length as a literal, so change both
// together.
const char *kPhone = "491701234567";

// 160 characters of the default alphabet: one full message.
std::string seven_bit_text() {
  // The sentence is 57 characters long, so the loop stops after three copies, at 171, and the
  // resize cuts them to exactly 160.
  std::string s;
  while (s.size() < 160) s += "The quick brown fox jumps over the lazy dog, 1234567890! ";
  s.resize(160);
  return s;
}

// 3 parts of UCS-2: 10 x 19 = 190 units of mixed scripts, surrogate pairs
// included.
std::string ucs2_text() {
  // A part of a concatenated UCS-2 message holds 67 units, since its 6-byte header leaves 134 of
  // 140 bytes. 190 units therefore need three parts: two hold at most 134.
  std::string s;
  for (int k = 0; k < 10; ++k) s += "Grüße Привет 你好 \xF0\x9F\x98\x80 ";
  return s;
}

// Fixed numbers and time, so both decoders work on PDUs built from the same values.
const gammu_peer::Deliver kFrom{"+491701234567", "+491710760000", 2024, 11, 25, 13, 40, 59};

// Ours: the full encode from text.
void BM_Encode7bit_tarvex(benchmark::State &st) {
  std::string text = seven_bit_text();
  // 160 septets pack into 140 bytes, which leaves 60 for the header fields.
  uint8_t pdu[200];
  for (auto _ : st) benchmark::DoNotOptimize(pdu_encode(nullptr, kPhone, text.c_str(), pdu, sizeof pdu));
}

void BM_EncodeUcs2_3parts_tarvex(benchmark::State &st) {
  std::string text = ucs2_text();
  static uint8_t slots[TARVEX_SMS_MAX_PARTS * TARVEX_SMS_PART_SLOT];
  int32_t lengths[TARVEX_SMS_MAX_PARTS];
  // The part count is checked once before timing; the loop then repeats the same call with the
  // same input.
  if (pdu_encode_ucs2_parts(kPhone, text.c_str(), slots, lengths, 16, 1) != 3) st.SkipWithError("not 3 parts");
  for (auto _ : st)
    benchmark::DoNotOptimize(pdu_encode_ucs2_parts(kPhone, text.c_str(), slots, lengths, 16, 1));
}

// libgammu: UTF-8 to its text and the multi-part split...
void gammu_split(const std::string &text, bool unicode, GSM_MultiSMSMessage *multi) {
  // Static and reused by each call, hence the clear below before the fields are set again.
  static GSM_MultiPartSMSInfo info;
  // The entry points into this buffer, so it must stay intact until the split is done. The longer
  // text takes 190 units of two bytes plus a terminator.
  static unsigned char buf[4000];
  GSM_ClearMultiPartSMSInfo(&info);
  DecodeUTF8(buf, text.data(), text.size());
  info.EntriesNum = 1;
  info.UnicodeCoding = unicode ? TRUE : FALSE;
  // This entry type lets the library split the text into as many parts as it needs.
  info.Entries[0].ID = SMS_ConcatenatedTextLong;
  info.Entries[0].Buffer = buf;
  GSM_EncodeMultiPartSMS(nullptr, &info, multi);
  // The split does not take the destination, so it is set on each part here, before gammu_frames
  // encodes them. 12 is the length of kPhone.
  for (int k = 0; k < multi->Number; ++k) EncodeUnicode(multi->SMS[k].Number, kPhone, 12);
}

// ...then one SMS-SUBMIT frame per part.
void gammu_frames(GSM_MultiSMSMessage *multi) {
  // One buffer serves all parts, each frame overwriting the one before; only the timing matters.
  static unsigned char frame[400];
  for (int k = 0; k < multi->Number; ++k) {
    int len = 0;
    GSM_EncodeSMSFrame(nullptr, &multi->SMS[k], frame, PHONE_SMSSubmit, &len, TRUE);
    benchmark::DoNotOptimize(len);
  }
}

// The whole road from text, as the library's encoders go.
void gammu_encode(benchmark::State &st, const std::string &text, bool unicode, int want_parts) {
  static GSM_MultiSMSMessage multi;
  for (auto _ : st) {
    gammu_split(text, unicode, &multi);
    // Checked inside the loop, because each pass splits the text again.
    if (multi.Number != want_parts) st.SkipWithError("unexpected part count");
    gammu_frames(&multi);
  }
}

// Only the frame step, on messages split beforehand.
void gammu_encode_frames(benchmark::State &st, const std::string &text, bool unicode, int want_parts) {
  static GSM_MultiSMSMessage multi;
  // Done once, outside the timing; the difference from gammu_encode is the cost of the conversion
  // and split.
  gammu_split(text, unicode, &multi);
  if (multi.Number != want_parts) st.SkipWithError("unexpected part count");
  for (auto _ : st) gammu_frames(&multi);
}

void BM_Encode7bit_gammu(benchmark::State &st) { gammu_encode(st, seven_bit_text(), false, 1); }
void BM_EncodeUcs2_3parts_gammu(benchmark::State &st) { gammu_encode(st, ucs2_text(), true, 3); }
void BM_Encode7bit_gammuframe(benchmark::State &st) {
  gammu_encode_frames(st, seven_bit_text(), false, 1);
}
void BM_EncodeUcs2_3parts_gammuframe(benchmark::State &st) {
  gammu_encode_frames(st, ucs2_text(), true, 3);
}

// Both decoders get their input from here, built before their timed loops.
std::vector<gammu_peer::Part> deliver_parts(bool unicode) {
  return gammu_peer::encode_deliver(unicode ? ucs2_text() : seven_bit_text(), unicode, kFrom);
}

// One iteration decodes all parts, so the 3-part figure is the time for the whole message, not for
// one PDU.
void decode_tarvex(benchmark::State &st, bool unicode, size_t want_parts) {
  auto parts = deliver_parts(unicode);
  if (parts.size() != want_parts) st.SkipWithError("unexpected part count");
  int64_t ts;
  // A 67-unit part needs at most 201 bytes of UTF-8, three per unit, and the 7-bit text 160, so
  // 256 holds either with its terminator.
  char sender[32], text[256];
  int32_t dcs, ref, total, seq, udh;
  for (auto _ : st)
    for (const auto &p : parts)
      benchmark::DoNotOptimize(pdu_decode(p.pdu.data(), static_cast<int32_t>(p.pdu.size()), &ts,
                                          sender, sizeof sender, text, sizeof text, &dcs, &ref,
                                          &total, &seq, &udh));
}

void decode_gammu(benchmark::State &st, bool unicode, size_t want_parts) {
  auto parts = deliver_parts(unicode);
  if (parts.size() != want_parts) st.SkipWithError("unexpected part count");
  static GSM_SMSMessage sms;
  for (auto _ : st)
    for (const auto &p : parts) {
      // Reset for each PDU, so no position carries over from the previous one.
      size_t end = 0;
      benchmark::DoNotOptimize(GSM_DecodePDUFrame(nullptr, &sms, p.pdu.data(), p.pdu.size(), &end, TRUE));
    }
}

void BM_Decode7bit_tarvex(benchmark::State &st) { decode_tarvex(st, false, 1); }
void BM_Decode7bit_gammu(benchmark::State &st) { decode_gammu(st, false, 1); }
void BM_DecodeUcs2_3parts_tarvex(benchmark::State &st) { decode_tarvex(st, true, 3); }
void BM_DecodeUcs2_3parts_gammu(benchmark::State &st) { decode_gammu(st, true, 3); }

}  // namespace

// Registered so that the results of the compared libraries appear next to each other for each
// case.
BENCHMARK(BM_Encode7bit_tarvex);
BENCHMARK(BM_Encode7bit_gammu);
BENCHMARK(BM_Encode7bit_gammuframe);
BENCHMARK(BM_EncodeUcs2_3parts_tarvex);
BENCHMARK(BM_EncodeUcs2_3parts_gammu);
BENCHMARK(BM_EncodeUcs2_3parts_gammuframe);
BENCHMARK(BM_Decode7bit_tarvex);
BENCHMARK(BM_Decode7bit_gammu);
BENCHMARK(BM_DecodeUcs2_3parts_tarvex);
BENCHMARK(BM_DecodeUcs2_3parts_gammu);
BENCHMARK_MAIN();
