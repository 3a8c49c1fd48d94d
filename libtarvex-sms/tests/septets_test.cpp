/*
 * Checks the GSM 7-bit packer and unpacker, first each on its own and then against each other.
 * Fixed vectors pin the bit order and the octet count, and further cases pin what bad lengths, a
 * null input and a short output return. The final round trip feeds random septets of every length
 * from 0 to 160 through both functions, so it relies on the size rule that the earlier cases
 * establish.
 */
#include <gtest/gtest.h>

#include <random>

#include "pdu_hex.h"
#include "tarvex-sms.h"

using namespace tsms_test;

namespace {

std::vector<uint8_t> septets_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(EncodePDUMessage, PacksSeptetsLeastSignificantBitFirst) {
  struct Case {
    std::string_view septets;
    const char *packed;
  } cases[] = {
      {"", ""},
      {"h", "68"},
      {"hellohe", "E8329BFD469701"},   // 7 septets: 7 octets, last one padded
      {"hellohel", "E8329BFD4697D9"},  // 8 septets fill 7 octets exactly
      {"hellohello", "E8329BFD4697D9EC37"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> in = septets_of(c.septets), out(16, 0xAA);
    int32_t n = EncodePDUMessage(in.data(), static_cast<int32_t>(in.size()), out.data(), 16);
    // A failure code of -1 would turn into a huge size_t in to_hex, so a negative count prints as
    // an empty string and fails the comparison instead.
    EXPECT_EQ(to_hex(out.data(), n > 0 ? n : 0), c.packed) << c.septets;
  }
}

TEST(EncodePDUMessage, SizeIsSevenEighthsRoundedUp) {
  std::vector<uint8_t> in(160, 0x7F), out(200);
  // Nine septets are 63 bits and need 8 octets; 160 septets are 1120 bits, exactly 140 octets.
  for (auto [count, want] : {std::pair{0, 0}, {1, 1}, {7, 7}, {8, 7}, {9, 8}, {160, 140}})
    EXPECT_EQ(EncodePDUMessage(in.data(), count, out.data(), 200), want) << count;
}

TEST(EncodePDUMessage, IgnoresTheHighBit) {
  // 0xE8 and 0xE5 are 0x68 and 0x65 with bit 7 set, so both inputs must pack to the same octets.
  uint8_t a[] = {0xE8, 0xE5}, b[] = {0x68, 0x65}, oa[2], ob[2];
  ASSERT_EQ(EncodePDUMessage(a, 2, oa, 2), 2);
  ASSERT_EQ(EncodePDUMessage(b, 2, ob, 2), 2);
  EXPECT_EQ(to_hex(oa, 2), to_hex(ob, 2));
}

TEST(EncodePDUMessage, ShortOutputWritesNothing) {
  // Nine septets need 8 octets. With room for 7 the call must fail before it touches the buffer,
  // which the 0xAA fill shows.
  std::vector<uint8_t> in(9, 'a'), out(8, 0xAA);
  EXPECT_EQ(EncodePDUMessage(in.data(), 9, out.data(), 7), -1);
  EXPECT_EQ(to_hex(out), "AAAAAAAAAAAAAAAA");
  EXPECT_EQ(EncodePDUMessage(in.data(), -1, out.data(), 8), -1);
  EXPECT_EQ(EncodePDUMessage(nullptr, 1, out.data(), 8), -1);
}

TEST(DecodePDUMessageGsm7bit, UnpacksAndKeepsLeftoverBits) {
  std::vector<uint8_t> packed = from_hex("E8329BFD4697D9EC37"), out(16, 0);
  EXPECT_EQ(DecodePDUMessage_GSM_7bit(packed.data(), 9, out.data(), 10), 10);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 10), "hellohello");
  // out_len caps the count.
  EXPECT_EQ(DecodePDUMessage_GSM_7bit(packed.data(), 9, out.data(), 3), 3);
  // One octet holds one septet and one leftover bit, which forms a second.
  uint8_t ff = 0xFF;
  EXPECT_EQ(DecodePDUMessage_GSM_7bit(&ff, 1, out.data(), 16), 2);
  EXPECT_EQ(to_hex(out.data(), 2), "7F01");
  // Seven octets are exactly eight septets, no extra one.
  EXPECT_EQ(DecodePDUMessage_GSM_7bit(packed.data(), 7, out.data(), 16), 8);
  // Zero or negative sizes decode to a count of 0, whereas the encoder answers a negative count
  // with -1.
  EXPECT_EQ(DecodePDUMessage_GSM_7bit(packed.data(), 0, out.data(), 16), 0);
  EXPECT_EQ(DecodePDUMessage_GSM_7bit(packed.data(), 9, out.data(), 0), 0);
  EXPECT_EQ(DecodePDUMessage_GSM_7bit(packed.data(), -5, out.data(), 16), 0);
}

TEST(Septets, RoundTripEveryLength) {
  std::mt19937 rng(7);
  for (int count = 0; count <= 160; ++count) {
    std::vector<uint8_t> in(count);
    for (auto &s : in) s = rng() & 0x7F;
    // Rounds the bit count up to whole octets: for 9 septets, (63 + 7) / 8 = 8.
    int32_t octets = (7 * count + 7) / 8;
    std::vector<uint8_t> packed(octets), back(count + 1);
    ASSERT_EQ(EncodePDUMessage(in.data(), count, packed.data(), octets), octets);
    // The cap at count matters because padding bits would otherwise come out as another septet:
    // one packed septet fills one octet, which decodes to two without a cap.
    ASSERT_EQ(DecodePDUMessage_GSM_7bit(packed.data(), octets, back.data(), count), count);
    back.resize(count);
    EXPECT_EQ(back, in) << count;
  }
}

}  // namespace
