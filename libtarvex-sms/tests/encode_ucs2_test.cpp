#include <gtest/gtest.h>

#include <string>

#include "pdu_hex.h"
#include "tarvex-sms.h"

using namespace tsms_test;

namespace {

constexpr int kSlot = TARVEX_SMS_PART_SLOT;

struct Parts {
  int32_t count = -1;
  std::vector<uint8_t> slots;
  int32_t lengths[TARVEX_SMS_MAX_PARTS] = {};

  const uint8_t *part(int k) const { return slots.data() + k * kSlot; }
  std::string hex(int k) const { return to_hex(part(k), lengths[k]); }
};

// Encodes into exactly max_parts slots on the heap (AddressSanitizer sees a
// write past them) from an exact-size copy of text.
Parts encode(std::string_view text, int32_t max_parts = 16, const char *phone = "12345",
             int32_t ref = 0x2A) {
  Parts p;
  p.slots.resize(static_cast<size_t>(max_parts) * kSlot);
  auto t = exact_cstr(text);
  p.count = pdu_encode_ucs2_parts(phone, t.data(), p.slots.data(), p.lengths, max_parts, ref);
  return p;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEuro = "\xE2\x82\xAC";          // U+20AC, one unit
const std::string kGrin = "\xF0\x9F\x98\x80";      // U+1F600, a surrogate pair

TEST(PduEncodeUcs2Parts, SingleMessageLayout) {
  Parts p = encode("Hi" + kEuro + kGrin);
  ASSERT_EQ(p.count, 1);
  EXPECT_EQ(p.hex(0), to_hex(from_hex("00 11 00 05 81 21 43 F5 00 08 B0 0A 0048 0069 20AC D83D DE00")));
  Parts empty = encode("");
  ASSERT_EQ(empty.count, 1);
  EXPECT_EQ(empty.hex(0), "0011000581214" "3F50008B000");
  Parts intl = encode("a", 1, "491701234567");
  EXPECT_EQ(intl.hex(0), to_hex(from_hex("00 11 00 0C 91 947110325476 00 08 B0 02 0061")));
}

TEST(PduEncodeUcs2Parts, SplitsAfterSeventyUnits) {
  Parts one = encode(repeat(kEuro, 70));
  ASSERT_EQ(one.count, 1);
  EXPECT_EQ(one.part(0)[1], 0x11);
  EXPECT_EQ(one.part(0)[11], 140);
  EXPECT_EQ(one.lengths[0], 12 + 140);

  Parts two = encode(repeat(kEuro, 71), 16, "12345", 0x1234);
  ASSERT_EQ(two.count, 2);
  for (int k = 0; k < 2; ++k) {
    const uint8_t *pdu = two.part(k);
    int units = k == 0 ? 67 : 4;
    EXPECT_EQ(pdu[1], 0x51);
    EXPECT_EQ(pdu[11], 6 + 2 * units);
    EXPECT_EQ(to_hex(pdu + 12, 6), k == 0 ? "050003340201" : "050003340202");
    EXPECT_EQ(two.lengths[k], 18 + 2 * units);
    EXPECT_EQ(to_hex(pdu + two.lengths[k] - 2, 2), "20AC");
  }
}

TEST(PduEncodeUcs2Parts, LimitsPartsAndUnits) {
  EXPECT_EQ(encode(repeat(kEuro, 1072)).count, 16);
  EXPECT_EQ(encode(repeat(kEuro, 1073)).count, -1);
  EXPECT_EQ(encode(repeat(kEuro, 1071) + kGrin).count, -1);  // 1073 units
  EXPECT_EQ(encode(repeat(kEuro, 134), 2).count, 2);
  EXPECT_EQ(encode(repeat(kEuro, 140), 2).count, -1);
  EXPECT_EQ(encode(repeat(kEuro, 70), 1).count, 1);
  EXPECT_EQ(encode(repeat(kEuro, 71), 1).count, -1);
}

TEST(PduEncodeUcs2Parts, NeverSplitsASurrogatePair) {
  // The pair would take units 67 and 68: it moves whole into part two.
  Parts p = encode(repeat("a", 66) + kGrin + repeat("b", 10));
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.part(0)[11], 6 + 2 * 66);
  EXPECT_EQ(to_hex(p.part(1) + 18, 4), "D83DDE00");
  EXPECT_EQ(p.part(1)[11], 6 + 2 * 12);
  // A pair on units 66 and 67 stays in part one.
  Parts q = encode(repeat("a", 65) + kGrin + repeat("b", 10));
  EXPECT_EQ(q.part(0)[11], 6 + 2 * 67);
}

TEST(PduEncodeUcs2Parts, RejectsMalformedUtf8) {
  const char *bad[] = {
      "\xC0\x80",          // overlong two-byte NUL
      "\xC1\xBF",          // overlong two-byte
      "\x80",              // lone continuation byte
      "a\xBF" "b",
      "\xED\xA0\x80",      // encoded surrogate
      "\xE0\x9F\xBF",      // overlong three-byte
      "\xF0\x8F\xBF\xBF",  // overlong four-byte
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFF",
      "\xC3",              // cut by the end of the text
      "\xE2\x82",
      "\xF0\x9F\x98",
      "\xC3" "A",          // wrong continuation byte
  };
  for (const char *text : bad)
    EXPECT_EQ(encode(text).count, -1) << to_hex((const uint8_t *)text, strlen(text));
  EXPECT_EQ(encode("\xF4\x8F\xBF\xBF").count, 1);  // U+10FFFF itself is valid
}

TEST(PduEncodeUcs2Parts, RejectsBadArguments) {
  uint8_t out[kSlot];
  int32_t lengths[1];
  EXPECT_EQ(pdu_encode_ucs2_parts(nullptr, "a", out, lengths, 1, 0), -1);
  EXPECT_EQ(pdu_encode_ucs2_parts("", "a", out, lengths, 1, 0), -1);
  EXPECT_EQ(pdu_encode_ucs2_parts("1", nullptr, out, lengths, 1, 0), -1);
  EXPECT_EQ(pdu_encode_ucs2_parts("1", "a", nullptr, lengths, 1, 0), -1);
  EXPECT_EQ(pdu_encode_ucs2_parts("1", "a", out, nullptr, 1, 0), -1);
  EXPECT_EQ(pdu_encode_ucs2_parts("1", "a", out, lengths, 0, 0), -1);
  EXPECT_EQ(pdu_encode_ucs2_parts("1", "a", out, lengths, 17, 0), -1);
}

// A full part PDU is 149 octets plus the number's digits; a number too long
// for that to fit its 256-octet slot is refused for every text, short ones
// included, instead of overrunning the slot.
TEST(PduEncodeUcs2Parts, RefusesPartsLargerThanTheirSlot) {
  std::string fits(214, '1'), too_long(215, '1');
  Parts full = encode(repeat(kEuro, 134), 2, fits.c_str());
  ASSERT_EQ(full.count, 2);
  EXPECT_EQ(full.lengths[0], 256);
  EXPECT_EQ(encode(repeat(kEuro, 134), 2, too_long.c_str()).count, -1);
  EXPECT_EQ(encode(repeat(kEuro, 70), 1, too_long.c_str()).count, -1);
  EXPECT_EQ(encode("short", 1, too_long.c_str()).count, -1);
  EXPECT_EQ(encode("short", 1, fits.c_str()).count, 1);
}

}  // namespace
