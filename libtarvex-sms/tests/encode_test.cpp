#include <gtest/gtest.h>

#include <string>

#include "pdu_hex.h"
#include "tarvex-sms.h"

using namespace tsms_test;

namespace {

// The septets pdu_encode produces for text (no service centre, phone 12345),
// in hex; "ERR" when it refuses.
std::string septets_for(std::string_view text) {
  auto t = exact_cstr(text);
  uint8_t pdu[200];
  int32_t n = pdu_encode(nullptr, "12345", t.data(), pdu, sizeof pdu);
  if (n < 0) return "ERR";
  constexpr int kUdl = 11;  // 1 + 4 + 3 digit octets + 3
  uint8_t septets[200];
  int32_t count = DecodePDUMessage_GSM_7bit(pdu + kUdl + 1, n - kUdl - 1, septets, pdu[kUdl]);
  EXPECT_EQ(count, pdu[kUdl]);
  return to_hex(septets, count);
}

TEST(PduEncode, ConvertsTextToDefaultAlphabet) {
  struct Case {
    std::string_view text;
    const char *septets;
  } cases[] = {
      {"Az09 !?", "417A30392021 3F"},
      {"$@_", "020011"},
      {"\n\r", "0A0D"},
      {"\f[\\]^{|}~", "1B0A1B3C1B2F1B3E1B141B281B401B291B3D"},
      {"`\x7F\x01\x1B\t", "3F3F3F3F3F"},
      {"\xA1\xA3\xA4\xA5\xA7\xBF", "400124035F60"},
      {"\xF1\xF2\xF6\xF8\xF9\xFC", "7D087C0C067E"},
      {"\x80\xA0\xF0\xFF", "3F3F3F3F"},
      {"caf\xC3\xA9!", "6361663F21"},   // two-byte UTF-8 é: one '?'
      {"\xE2\x82\xAC" "5", "3F35"},     // three-byte UTF-8 €: one '?'
      {"a\xC3", "613F"},                // sequence cut by the end of the text
      {"a\xE2\x82", "613F"},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string want;
    for (char ch : std::string_view(c.septets))
      if (ch != ' ') want += ch;
    EXPECT_EQ(septets_for(c.text), want) << to_hex((const uint8_t *)c.text.data(), c.text.size());
  }
}

TEST(PduEncode, LimitsTextTo160Septets) {
  EXPECT_NE(septets_for(std::string(160, 'a')), "ERR");
  EXPECT_EQ(septets_for(std::string(161, 'a')), "ERR");
  EXPECT_NE(septets_for(std::string(80, '{')), "ERR");
  EXPECT_EQ(septets_for(std::string(80, '{') + "a"), "ERR");
  EXPECT_EQ(septets_for(std::string(79, '{') + "ab{"), "ERR");
  // Each two-byte UTF-8 sequence is one septet.
  std::string e;
  for (int i = 0; i < 160; ++i) e += "\xC3\xA9";
  EXPECT_NE(septets_for(e), "ERR");
  EXPECT_EQ(septets_for(e + "\xC3\xA9"), "ERR");
}

TEST(PduEncode, WritesTheSubmitLayout) {
  struct Case {
    const char *smsc, *phone, *text, *pdu;
  } cases[] = {
      {nullptr, "12345", "hi", "00 11 00 05 81 21 43 F5 00 00 B0 02 E834"},
      {"", "12345", "", "00 11 00 05 81 21 43 F5 00 00 B0 00"},
      {"491710760000", "491701234567", "hellohello",
       "07 91 947101670000 11 00 0C 91 947110325476 00 00 B0 0A E8329BFD4697D9EC37"},
      {"4917107600", "123456", "@", "06 91 9471016700 11 00 06 91 214365 00 00 B0 01 00"},
  };
  for (const auto &c : cases) {
    uint8_t pdu[200];
    int32_t n = pdu_encode(c.smsc, c.phone, c.text, pdu, sizeof pdu);
    ASSERT_GT(n, 0) << c.phone;
    EXPECT_EQ(to_hex(pdu, n), to_hex(from_hex(c.pdu))) << c.phone;
  }
}

// Every capacity below the PDU's length fails, the exact length succeeds, and
// no capacity lets the encoder write past it (the buffers are exact-size heap
// blocks, so AddressSanitizer sees any overrun).
TEST(PduEncode, FailsCleanlyForEveryShortCapacity) {
  struct Case {
    const char *smsc, *phone, *text;
  } cases[] = {
      {nullptr, "12345", "hello"},
      {"491710760000", "4917012345678", "The quick brown fox {jumps}"},
      {"1", "", ""},
  };
  for (const auto &c : cases) {
    uint8_t full[200];
    int32_t len = pdu_encode(c.smsc, c.phone, c.text, full, sizeof full);
    ASSERT_GT(len, 0);
    for (int32_t cap = 0; cap <= len; ++cap) {
      std::vector<uint8_t> out(cap);
      int32_t n = pdu_encode(c.smsc, c.phone, c.text, cap ? out.data() : full, cap);
      EXPECT_EQ(n, cap == len ? len : -1) << c.phone << " cap " << cap;
    }
  }
}

TEST(PduEncode, ChoosesTypeOfAddressByLength) {
  uint8_t pdu[64];
  ASSERT_GT(pdu_encode(nullptr, "12345", "", pdu, sizeof pdu), 0);
  EXPECT_EQ(pdu[4], 0x81);
  ASSERT_GT(pdu_encode(nullptr, "123456", "", pdu, sizeof pdu), 0);
  EXPECT_EQ(pdu[4], 0x91);
}

// Numbers whose counts would not fit their one-octet length fields are
// refused instead of written with a wrapped length.
TEST(PduEncode, RefusesNumbersTooLongForTheirLengthOctet) {
  std::vector<uint8_t> out(1000);
  std::string digits(255, '1');
  EXPECT_GT(pdu_encode(nullptr, digits.c_str(), "x", out.data(), 1000), 0);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(pdu_encode(nullptr, (digits + "1").c_str(), "x", out.data(), 1000), -1);
  std::string centre(508, '1');
  EXPECT_GT(pdu_encode(centre.c_str(), "1", "x", out.data(), 1000), 0);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(pdu_encode((centre + "1").c_str(), "1", "x", out.data(), 1000), -1);
}

TEST(PduEncode, RejectsMissingArguments) {
  uint8_t pdu[64];
  EXPECT_EQ(pdu_encode(nullptr, nullptr, "x", pdu, 64), -1);
  EXPECT_EQ(pdu_encode(nullptr, "1", nullptr, pdu, 64), -1);
  EXPECT_EQ(pdu_encode(nullptr, "1", "x", nullptr, 64), -1);
  EXPECT_EQ(pdu_encode(nullptr, "1", "x", pdu, 1), -1);
}

}  // namespace
