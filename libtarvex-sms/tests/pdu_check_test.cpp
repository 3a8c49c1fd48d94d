// sms-pdu's checks of a received PDU against the library's decoder: what the
// checks let through must decode (the tool never reaches its "refused"
// path), and they read nothing outside the PDU (ASan). Inputs are every
// prefix of a few good PDUs and seeded random mutations of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pdu_check.h"
#include "pdu_hex.h"
#include "tarvex-sms.h"

namespace {

using tsms_test::from_hex;

const char *const kGood[] = {
    // 7-bit, alphanumeric sender, no service centre
    "00040ED04F78591EA6BFE50000421152310495400AE8329BFD4697D9EC37",
    // UCS-2 part 1 of 2 with a concatenation header, service centre given
    "0791947101670000440C919471103254760008421152310495400C0500032A0201D83DDE0000E9",
    // 7-bit with a header: part 2 of 2, 16-bit reference
    "00440ED04F78591EA6BFE50000421152310495400A06080412340202E834",
};

bool decodes(const std::vector<uint8_t> &pdu) {
  int64_t when = 0;
  char sender[64], text[256];
  int32_t dcs, ref, total, seq, udh;
  return pdu_decode(pdu.data(), static_cast<int32_t>(pdu.size()), &when, sender, sizeof sender,
                    text, sizeof text, &dcs, &ref, &total, &seq, &udh) >= 0;
}

// A copy on the heap of exactly its size, so ASan sees any read past it.
bool accepted(const std::vector<uint8_t> &pdu, std::string *why) {
  std::vector<uint8_t> exact(pdu);
  exact.shrink_to_fit();
  char buf[128] = "";
  bool ok = check_deliver(exact.data(), static_cast<int32_t>(exact.size()), buf, sizeof buf);
  *why = buf;
  return ok;
}

TEST(PduCheck, GoodPdusPassAndEveryPrefixIsRefusedInWords) {
  for (const char *hex : kGood) {
    std::vector<uint8_t> pdu = from_hex(hex);
    std::string why;
    ASSERT_TRUE(accepted(pdu, &why)) << hex << ": " << why;
    ASSERT_TRUE(decodes(pdu)) << hex;
    for (size_t n = 0; n < pdu.size(); ++n) {
      std::vector<uint8_t> prefix(pdu.begin(), pdu.begin() + static_cast<long>(n));
      EXPECT_FALSE(accepted(prefix, &why)) << hex << " cut to " << n;
      EXPECT_FALSE(why.empty()) << hex << " cut to " << n;
    }
  }
}

TEST(PduCheck, WhatPassesDecodes) {
  std::mt19937 rng(20261226);
  int passed = 0;
  for (int round = 0; round < 200000; ++round) {
    std::vector<uint8_t> pdu = from_hex(kGood[round % 3]);
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      size_t at = rng() % pdu.size();
      switch (rng() % 4) {
        case 0: pdu[at] = static_cast<uint8_t>(rng()); break;
        case 1: pdu[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 2: pdu.insert(pdu.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
        default: if (pdu.size() > 1) pdu.erase(pdu.begin() + static_cast<long>(at)); break;
      }
    }
    std::string why;
    if (!accepted(pdu, &why)) continue;
    ++passed;
    ASSERT_TRUE(decodes(pdu)) << tsms_test::to_hex(pdu.data(), pdu.size());
  }
  EXPECT_GT(passed, 1000);  // the mutations still reach the decoder
}

}  // namespace
