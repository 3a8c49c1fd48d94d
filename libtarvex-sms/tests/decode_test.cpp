#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

#include "pdu_hex.h"
#include "tarvex-sms.h"

using namespace tsms_test;

namespace {

constexpr int64_t kStamp = 1732542059;  // 2024-11-25 13:40:59 UTC
const char *kTime = "42 11 52 31 04 95 40";  // time zone octet +10 quarters, ignored
const char *kIntl12 = "0C 91 947110325476";  // +491701234567

// Packs septets behind an optional user data header, with the fill bits
// that align the first septet after it.
std::string pack7(std::string_view header_hex, std::string_view septets) {
  std::vector<uint8_t> header = from_hex(header_hex), out;
  int bits = 0;
  auto put = [&](uint32_t v, int width) {
    for (int b = 0; b < width; ++b, ++bits) {
      if (bits % 8 == 0) out.push_back(0);
      out.back() |= static_cast<uint8_t>(((v >> b) & 1) << (bits % 8));
    }
  };
  for (uint8_t h : header) put(h, 8);
  if (int fill = (7 - bits % 7) % 7) put(0, fill);
  for (char s : septets) put(static_cast<uint8_t>(s), 7);
  return to_hex(out);
}

// An SMS-DELIVER with a service centre and the fixed time stamp.
std::vector<uint8_t> deliver(uint8_t first, std::string_view address, uint8_t dcs, int udl,
                             std::string_view user_data) {
  std::string hex = "07 91 947101670000 " + to_hex(&first, 1) + std::string(address) + " 00 " +
                    to_hex(&dcs, 1) + kTime;
  uint8_t u = static_cast<uint8_t>(udl);
  hex += to_hex(&u, 1) + std::string(user_data);
  return from_hex(hex);
}

struct Decoded {
  int32_t rc = 0;
  int64_t ts = 0;
  std::string sender;
  std::vector<uint8_t> text;  // text_len bytes as left by the decoder
  int32_t dcs = -1, ref = -1, total = -1, seq = -1, udh = -1;

  // Text after the header septets (7-bit) or header octets (UCS-2).
  std::string body(int skip) const {
    return rc < skip ? "" : std::string(text.begin() + skip, text.begin() + rc);
  }
};

// Decodes from an exact-size heap copy into exact-size output buffers.
Decoded decode(const std::vector<uint8_t> &pdu, int32_t sender_len = 32, int32_t text_len = 200) {
  std::vector<uint8_t> in(pdu);
  in.shrink_to_fit();
  std::vector<char> sender(sender_len, 'S'), text(text_len, 'T');
  Decoded d;
  d.rc = pdu_decode(in.empty() ? nullptr : in.data(), static_cast<int32_t>(in.size()), &d.ts,
                    sender.data(), sender_len, text.data(), text_len, &d.dcs, &d.ref, &d.total,
                    &d.seq, &d.udh);
  if (d.rc >= 0) d.sender = sender.data();
  d.text.assign(text.begin(), text.end());
  return d;
}

TEST(PduDecode, DecodesSevenBitMessage) {
  Decoded d = decode(deliver(0x04, kIntl12, 0x00, 10, "E8329BFD4697D9EC37"));
  EXPECT_EQ(d.rc, 10);
  EXPECT_EQ(d.sender, "491701234567");
  EXPECT_EQ(d.ts, kStamp);
  EXPECT_EQ(d.body(0), "hellohello");
  EXPECT_EQ(d.text[10], 0);
  EXPECT_EQ((std::vector<int32_t>{d.dcs, d.ref, d.total, d.seq, d.udh}),
            (std::vector<int32_t>{0, 0, 0, 0, 0}));
}

TEST(PduDecode, ReadsSenderAddresses) {
  struct Case {
    const char *address, *sender;
  } cases[] = {
      {"05 81 2143F5", "12345"},
      {kIntl12, "491701234567"},
      {"04 81 A1FB", "1:;?"},  // nibbles above 9 give the codes after '9'
      // Alphanumeric: 4c / 7 septets of the packed value.
      {"0E D0 4F78591EA6BFE5", "Operator"},  // 8 characters in 7 octets (c 14)
      {"0D D0 D772988E2ECB01", "Weather"},          // 7 characters (c 13)
  };
  for (const auto &c : cases) {
    Decoded d = decode(deliver(0x04, c.address, 0x00, 1, "41"));
    EXPECT_EQ(d.rc, 1) << c.address;
    EXPECT_EQ(d.sender, c.sender) << c.address;
  }
}

TEST(PduDecode, SenderMustFitItsBuffer) {
  auto pdu = deliver(0x04, kIntl12, 0x00, 1, "41");
  EXPECT_EQ(decode(pdu, 12).rc, -3);
  Decoded d = decode(pdu, 13);
  EXPECT_EQ(d.rc, 1);
  EXPECT_EQ(d.sender, "491701234567");
  EXPECT_EQ(decode(pdu, 0).rc, -3);
}

TEST(PduDecode, TruncationBeforeUserData) {
  auto pdu = deliver(0x04, kIntl12, 0x00, 1, "41");
  // Octet 0 announces 7 service-centre octets; the address length is octet 9.
  for (int32_t len : {1, 4, 9})
    EXPECT_EQ(decode({pdu.begin(), pdu.begin() + len}).rc, -2) << len;
  // Address length present, but no user data octet after the length.
  for (size_t len = 10; len < pdu.size(); ++len)
    EXPECT_EQ(decode({pdu.begin(), pdu.begin() + len}).rc, -1) << len;
  EXPECT_EQ(decode(pdu).rc, 1);
  EXPECT_EQ(decode({}).rc, -1);
  EXPECT_EQ(decode(from_hex("FF")).rc, -2);
}

TEST(PduDecode, ReadsConcatenationHeaders) {
  struct Case {
    const char *header;
    int32_t ref, total, seq;
  } cases[] = {
      {"05 00 03 2A 02 01", 42, 2, 1},
      {"06 08 04 12 34 03 02", 0x1234, 3, 2},
      {"05 00 03 2A 01 01", 0, 0, 0},              // a single part is no concatenation
      {"0A 00 03 01 02 01 00 03 07 04 03", 7, 4, 3},  // a later element wins
      {"08 0A 01 FF 00 03 09 02 02", 9, 2, 2},     // unknown elements are skipped
      {"03 25 01 01", 0, 0, 0},
      {"00", 0, 0, 0},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> header = from_hex(c.header);
    int32_t udh_len = static_cast<int32_t>(header.size());
    int skip = (8 * udh_len + 6) / 7;
    Decoded d7 = decode(deliver(0x44, kIntl12, 0x00, skip + 2, pack7(c.header, "Hi")));
    EXPECT_EQ(d7.rc, skip + 2) << c.header;
    EXPECT_EQ(d7.body(skip), "Hi") << c.header;
    EXPECT_EQ((std::vector<int32_t>{d7.ref, d7.total, d7.seq, d7.udh}),
              (std::vector<int32_t>{c.ref, c.total, c.seq, udh_len}))
        << c.header;

    Decoded d16 = decode(deliver(0x44, kIntl12, 0x08, udh_len + 4, std::string(c.header) + "0048 0069"));
    EXPECT_EQ(d16.rc, udh_len + 4) << c.header;
    EXPECT_EQ(to_hex(d16.text.data(), d16.rc), to_hex(from_hex(std::string(c.header) + "00480069")));
    EXPECT_EQ((std::vector<int32_t>{d16.ref, d16.total, d16.seq, d16.udh, d16.dcs}),
              (std::vector<int32_t>{c.ref, c.total, c.seq, udh_len, 8}))
        << c.header;
  }
}

TEST(PduDecode, RejectsHeadersRunningPastTheirEnd) {
  const char *bad[] = {
      "05 00 04 2A 02 01",  // element longer than the header
      "01 00",              // identifier without its length octet
      "03 00 03 2A",        // element data cut by the header end
      "20 00 03 2A 02 01",  // header longer than the PDU
  };
  for (const char *h : bad) {
    EXPECT_EQ(decode(deliver(0x44, kIntl12, 0x08, 10, h)).rc, -1) << h;
    EXPECT_EQ(decode(deliver(0x44, kIntl12, 0x00, 10, std::string(h) + "00000000")).rc, -1) << h;
  }
  // An element of length 0 reads no data octet (the header ends right there).
  Decoded d = decode(deliver(0x44, kIntl12, 0x08, 3, "02 25 00 FF"));
  EXPECT_EQ(d.rc, 3);
}

TEST(PduDecode, ConvertsSeptetsWithTheSelectedTables) {
  struct Case {
    const char *header;  // "" for none
    std::string septets;
    std::string text;
  } cases[] = {
      {"", "\x07\x40\x60\x1C", "\xEC\xA1\xBF\xC6"},
      {"03 25 01 01", "\x07\x40\x60\x1C\x0B\x0C\x1D", "\xFD\xDD\xE7\xDE\xD0\xF0\xFE"},
      {"03 25 01 02", "\x07", "\xEC"},  // another language keeps the default
      {"", "\x1B\x49\x1B\x28", std::string("\0{", 2)},
      {"03 24 01 01", "\x1B\x49\x1B\x73\x1B\x28", "\xDD\xFE{"},
      {"", "\x1B\x65" "a", std::string("\0a", 2)},  // no euro sign in single bytes
      {"", "a\x1B", "a"},                            // a final escape is dropped
      {"", "\x10\x11\x12", std::string("\0_\0", 3)}, // Greek capitals give 0
      {"", "\x1B\x0A\x1B\x14\x1B\x29\x1B\x2F\x1B\x3C\x1B\x3D\x1B\x3E\x1B\x40", "\f^}\\[~]|"},
  };
  for (const auto &c : cases) {
    bool has_header = c.header[0] != 0;
    int skip = has_header ? (8 * (int)from_hex(c.header).size() + 6) / 7 : 0;
    int udl = skip + static_cast<int>(c.septets.size());
    Decoded d = decode(deliver(has_header ? 0x44 : 0x04, kIntl12, 0x00, udl, pack7(c.header, c.septets)));
    EXPECT_EQ(d.body(skip), c.text) << c.header << " " << to_hex((const uint8_t *)c.septets.data(), c.septets.size());
  }
}

TEST(PduDecode, UserDataLimits) {
  // More septets announced than the octets hold.
  EXPECT_EQ(decode(deliver(0x04, kIntl12, 0x00, 12, "E8329BFD4697D9EC37")).rc, -1);
  // Header septets alone exceed the user data length.
  EXPECT_EQ(decode(deliver(0x44, kIntl12, 0x00, 6, "050003010201 00")).rc, -1);
  // UCS-2 octets missing, or fewer than the header.
  EXPECT_EQ(decode(deliver(0x04, kIntl12, 0x08, 4, "004800")).rc, -1);
  EXPECT_EQ(decode(deliver(0x44, kIntl12, 0x08, 4, "050003010201")).rc, -1);
  // 8-bit data: the length only, nothing copied.
  Decoded bin = decode(deliver(0x04, kIntl12, 0x04, 3, "010203"));
  EXPECT_EQ(bin.rc, 3);
  EXPECT_EQ(bin.dcs, 4);
  EXPECT_EQ(to_hex(bin.text.data(), 4), "54545400");
}

TEST(PduDecode, TextCapacity) {
  auto pdu = deliver(0x04, kIntl12, 0x08, 4, "00480069");
  EXPECT_EQ(decode(pdu, 32, 3).rc, -1);
  // Exactly the user data length: the NUL replaces the last octet.
  Decoded d = decode(pdu, 32, 4);
  EXPECT_EQ(d.rc, 4);
  EXPECT_EQ(to_hex(d.text), "00480000");
  auto empty = deliver(0x04, kIntl12, 0x00, 0, "00");
  Decoded z = decode(empty, 32, 0);
  EXPECT_EQ(z.rc, 0);
  Decoded seven = decode(deliver(0x04, kIntl12, 0x00, 10, "E8329BFD4697D9EC37"), 32, 10);
  EXPECT_EQ(seven.rc, 10);
  EXPECT_EQ(std::string(seven.text.begin(), seven.text.end()), std::string("hellohell\0", 10));
}

// The time stamp is read as swapped-nibble decimal and converted like timegm,
// out-of-range fields carrying over.
TEST(PduDecode, TimeStampMatchesTimegm) {
  std::mt19937 rng(11);
  for (int n = 0; n < 2000; ++n) {
    uint8_t t[7];
    for (auto &o : t) o = static_cast<uint8_t>(rng());
    if (n < 256) t[1] = static_cast<uint8_t>(n);  // every month octet, 0 and 0xFF included
    std::vector<uint8_t> pdu = from_hex("00 04 05 81 2143F5 00 00");
    pdu.insert(pdu.end(), t, t + 7);
    pdu.insert(pdu.end(), {1, 0x41});
    auto field = [](uint8_t o) { return 10 * (o & 0x0F) + (o >> 4); };
    struct tm tm = {};
    tm.tm_year = 100 + field(t[0]);
    tm.tm_mon = field(t[1]) - 1;
    tm.tm_mday = field(t[2]);
    tm.tm_hour = field(t[3]);
    tm.tm_min = field(t[4]);
    tm.tm_sec = field(t[5]);
    Decoded d = decode(pdu);
    ASSERT_EQ(d.rc, 1);
    EXPECT_EQ(d.ts, static_cast<int64_t>(timegm(&tm))) << to_hex(t, 7);
  }
}

// Every prefix and every small capacity of a few messages: results are
// negative or within the buffers (AddressSanitizer checks the rest).
TEST(PduDecode, SurvivesTruncationAndTinyBuffers) {
  std::vector<std::vector<uint8_t>> pdus = {
      deliver(0x44, kIntl12, 0x00, 9, pack7("05 00 03 2A 02 01", "Hi")),
      deliver(0x44, kIntl12, 0x08, 10, "050003 2A0202 00480069"),
      deliver(0x04, "0E D0 4F78591EA6BFE5", 0x00, 10, "E8329BFD4697D9EC37"),
  };
  for (const auto &pdu : pdus) {
    for (size_t len = 0; len <= pdu.size(); ++len) {
      std::vector<uint8_t> prefix(pdu.begin(), pdu.begin() + len);
      for (int32_t sender_len : {0, 1, 13, 32})
        for (int32_t text_len : {0, 1, 5, 9, 10, 64}) {
          Decoded d = decode(prefix, sender_len, text_len);
          EXPECT_LE(d.rc, text_len);
          EXPECT_GE(d.rc, -3);
        }
    }
  }
}

TEST(Ucs2ToUtf8, EncodesCodePoints) {
  struct Case {
    int32_t cp;
    int32_t rc;
    const char *bytes;
  } cases[] = {
      {0x41, 1, "41"},         {0, 1, "00"},           {-1, 1, "FF"},
      {0xE9, 2, "C3A9"},       {0x7FF, 2, "DFBF"},     {0x800, 3, "E0A080"},
      {0xFFFE, 3, "EFBFBE"},   {0x1F600, 4, "F09F9880"}, {0x10FFFE, 4, "F48FBFBE"},
      {0xD800, -2, ""},        {0xDFFF, -2, ""},       {0xFFFF, -1, ""},
      {0x10FFFF, -1, ""},      {0x7FFFFFFF, -1, ""},
  };
  for (const auto &c : cases) {
    char out[5] = {'x', 'x', 'x', 'x', 'x'};
    int32_t rc = ucs2_to_utf8(c.cp, out);
    EXPECT_EQ(rc, c.rc) << std::hex << c.cp;
    if (rc > 0) {
      EXPECT_EQ(to_hex((const uint8_t *)out, rc), c.bytes) << std::hex << c.cp;
      EXPECT_EQ(out[rc], 0);
    } else {
      EXPECT_EQ(out[0], 'x');
    }
  }
  EXPECT_EQ(ucs2_to_utf8(0x41, nullptr), -1);
}

}  // namespace
