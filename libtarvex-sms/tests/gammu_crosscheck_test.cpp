// Cross-checks against libgammu: PDUs this library encodes decode with
// libgammu to the same number and text, and SMS-DELIVER PDUs libgammu encodes
// decode here to the same sender, time, reference, part numbers and text.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

#include "gammu_peer.h"
#include "pdu_hex.h"
#include "tarvex-sms.h"

using namespace tsms_test;

namespace {

constexpr int kMessages = 150;  // per direction and alphabet

// Builds both the text fed to an encoder and the text rebuilt from decoded units, so the two can
// be compared as strings. It does no validation: a surrogate value would come out as three bytes,
// so callers join pairs first. U+20AC gives 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, that is E2 82 AC.
void append_utf8(std::string &s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void append_utf16(std::vector<uint16_t> &u, uint32_t cp) {
  if (cp < 0x10000) {
    u.push_back(static_cast<uint16_t>(cp));
  } else {
    // Subtracting 0x10000 leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, whose upper
    // bits 0x3D give D83D and lower bits 0x200 give DE00.
    u.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    u.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
}

// Characters of the GSM default alphabet that have an ISO-8859-1 form, the
// extension characters among them; the euro sign and the Greek capitals have
// no single-byte form on the decoding side and are left out.
std::vector<uint32_t> gsm_latin1_repertoire() {
  std::vector<uint32_t> cps = {'\n', 0xA3, 0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, 0xD8, 0xF8,
                               0xC5, 0xE5, 0xC6, 0xE6, 0xDF, 0xC9, 0xA4, 0xA1, 0xC4, 0xD6, 0xD1,
                               0xDC, 0xA7, 0xBF, 0xE4, 0xF6, 0xF1, 0xFC, 0xE0};
  // The backtick is skipped because the default alphabet lacks it; the bound leaves out 0x7F for
  // the same reason.
  for (uint32_t c = 0x20; c < 0x7F; ++c)
    if (c != '`') cps.push_back(c);  // includes $ @ _ and { } [ ] ~ ^ | backslash
  return cps;
}

// What the 7-bit encoder takes as single bytes: ASCII and the twelve
// ISO-8859-1 characters it maps (other high bytes are UTF-8 to it).
std::vector<uint32_t> encoder_repertoire() {
  // A character outside this list would reach the PDU as '?' or be read as part of a UTF-8
  // sequence, and the round trip would no longer match.
  std::vector<uint32_t> cps = {'\n', 0xA1, 0xA3, 0xA4, 0xA5, 0xA7, 0xBF,
                               0xF1, 0xF2, 0xF6, 0xF8, 0xF9, 0xFC};
  for (uint32_t c = 0x20; c < 0x7F; ++c)
    if (c != '`') cps.push_back(c);
  return cps;
}

// The cast keeps the low 8 bits, so without the range check U+017B would pass for '{' (0x7B).
bool is_extension(uint32_t cp) { return std::string_view("{}[]~^|\\").find(static_cast<char>(cp)) != std::string_view::npos && cp < 0x80; }

std::string digits(std::mt19937 &rng, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// A code point for UCS-2 texts ('~' left out: libgammu mangles it there).
uint32_t random_code_point(std::mt19937 &rng) {
  // The ranges are 0x20 to 0x7D, 0xA0 to 0x79F, 0x800 to 0xFFFD and 0x10000 to 0x10FFEF, so UTF-8
  // sequences of one to four bytes all occur. Surrogate values are swapped for U+4E2D because the
  // encoder refuses them in UTF-8.
  switch (rng() % 4) {
    case 0: return 0x20 + rng() % 0x5E;
    case 1: return 0xA0 + rng() % 0x700;
    case 2: {
      uint32_t cp = 0x800 + rng() % (0xFFFE - 0x800);
      return (cp >= 0xD800 && cp <= 0xDFFF) ? 0x4E2D : cp;
    }
    default: return 0x10000 + rng() % 0xFFFF0;  // astral: a surrogate pair
  }
}

TEST(GammuCrossCheck, SevenBitSubmitDecodesWithGammu) {
  // A fixed seed makes mt19937 repeat the same messages on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(1);
  auto repertoire = encoder_repertoire();
  for (int n = 0; n < kMessages; ++n) {
    // 3 to 15 digits, so lengths fall on both sides of the six-digit limit at which the encoder
    // switches to the international type of address.
    std::string phone = digits(rng, 3 + rng() % 13);
    std::string smsc = n % 3 == 0 ? "" : digits(rng, 8 + rng() % 5);
    std::string latin1, utf8;
    // Draws characters until the next one would exceed a budget of 0 to 160 septets. An extension
    // character costs two, so the text may end one septet short of the budget, but it never
    // exceeds what one message holds.
    for (int septets = 0, want = rng() % 161;;) {
      uint32_t cp = repertoire[rng() % repertoire.size()];
      septets += is_extension(cp) ? 2 : 1;
      if (septets > want) break;
      // The same character goes to the encoder as one ISO-8859-1 byte and into the expected text
      // as UTF-8.
      latin1 += static_cast<char>(cp);
      append_utf8(utf8, cp);
    }
    uint8_t pdu[200];
    int32_t len = pdu_encode(smsc.c_str(), phone.c_str(), latin1.c_str(), pdu, sizeof pdu);
    ASSERT_GT(len, 0) << phone << " " << utf8;
    gammu_peer::Decoded g = gammu_peer::decode(pdu, len);
    ASSERT_TRUE(g.ok) << to_hex(pdu, len);
    EXPECT_EQ(g.number, (phone.size() >= 6 ? "+" : "") + phone);
    EXPECT_EQ(g.smsc, smsc.empty() ? "" : "+" + smsc);
    EXPECT_EQ(g.coding, SMS_Coding_Default_No_Compression);
    EXPECT_EQ(g.udh.Type, UDH_NoUDH);
    std::string back;
    // Units can be converted one at a time because no character of this repertoire needs a
    // surrogate pair.
    for (uint16_t u : g.units) append_utf8(back, u);
    EXPECT_EQ(back, utf8) << to_hex(pdu, len);
  }
}

TEST(GammuCrossCheck, Ucs2PartsDecodeWithGammu) {
  std::mt19937 rng(2);
  static uint8_t slots[TARVEX_SMS_MAX_PARTS * TARVEX_SMS_PART_SLOT];
  int32_t lengths[TARVEX_SMS_MAX_PARTS];
  for (int n = 0; n < kMessages; ++n) {
    std::string phone = digits(rng, 3 + rng() % 13), utf8;
    std::vector<uint16_t> units;
    // A final pair can overshoot the target by one, giving at most 1001 units. Even if each part
    // held only 66 units to keep a pair whole, 16 parts would carry 1056, so the encoder has room
    // for each text.
    for (int target = 1 + rng() % (n % 5 == 0 ? 1000 : 200); static_cast<int>(units.size()) < target;) {
      uint32_t cp = random_code_point(rng);
      if (units.size() + (cp >= 0x10000 ? 2 : 1) > 1072) break;
      append_utf8(utf8, cp);
      append_utf16(units, cp);
    }
    // Any 32-bit value, negative ones included; the header carries just the low octet, hence the
    // mask in the check below.
    int32_t ref = static_cast<int32_t>(rng());
    int32_t parts = pdu_encode_ucs2_parts(phone.c_str(), utf8.c_str(), slots, lengths, 16, ref);
    ASSERT_GT(parts, 0) << utf8;
    std::vector<uint16_t> joined;
    for (int k = 0; k < parts; ++k) {
      gammu_peer::Decoded g = gammu_peer::decode(slots + k * TARVEX_SMS_PART_SLOT, lengths[k]);
      ASSERT_TRUE(g.ok);
      EXPECT_EQ(g.number, (phone.size() >= 6 ? "+" : "") + phone);
      EXPECT_EQ(g.coding, SMS_Coding_Unicode_No_Compression);
      if (parts == 1) {
        EXPECT_EQ(g.udh.Type, UDH_NoUDH);
      } else {
        EXPECT_EQ(g.udh.Type, UDH_ConcatenatedMessages);
        EXPECT_EQ(g.udh.ID8bit, ref & 0xFF);
        EXPECT_EQ(g.udh.PartNumber, k + 1);
        EXPECT_EQ(g.udh.AllParts, parts);
      }
      joined.insert(joined.end(), g.units.begin(), g.units.end());
    }
    EXPECT_EQ(joined, units) << n;
  }
}

// Results of one pdu_decode call. The text is kept unsigned so that bytes from 0x80 up widen to
// units without sign extension.
struct Ours {
  int32_t rc;
  int64_t ts;
  char sender[32];
  uint8_t text[256];
  int32_t dcs, ref, total, seq, udh;
};

Ours decode_ours(const std::vector<uint8_t> &pdu) {
  Ours o{};
  o.rc = pdu_decode(pdu.data(), static_cast<int32_t>(pdu.size()), &o.ts, o.sender, sizeof o.sender,
                    reinterpret_cast<char *>(o.text), sizeof o.text, &o.dcs, &o.ref, &o.total,
                    &o.seq, &o.udh);
  return o;
}

// A random sender as gammu takes it, and as this library shows it.
std::pair<std::string, std::string> random_sender(std::mt19937 &rng) {
  // International numbers lose their '+' on the way, since the decoder returns digits alone;
  // national numbers and names come back as given.
  switch (rng() % 3) {
    case 0: {
      std::string d = digits(rng, 6 + rng() % 10);
      return {"+" + d, d};
    }
    case 1: {
      std::string d = std::to_string(1 + rng() % 9) + digits(rng, 2 + rng() % 8);
      return {d, d};
    }
    default: {
      static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
      std::string s;
      for (int k = 0, n = 3 + rng() % 9; k < n; ++k) s += letters[rng() % 52];
      return {s, s};
    }
  }
}

void check_gammu_deliver(bool unicode, uint32_t seed) {
  std::mt19937 rng(seed);
  auto repertoire = gsm_latin1_repertoire();
  int multi_part = 0, alphanumeric = 0;  // coverage of the generated set
  for (int n = 0; n < kMessages; ++n) {
    auto [gammu_sender, shown] = random_sender(rng);
    std::string smsc = "+" + digits(rng, 11);
    struct tm tm = {};
    // The years 2000 to 2099 fit the two-digit year of the time stamp, and days up to 28 exist in
    // every month, so timegm has nothing to carry over.
    tm.tm_year = 100 + rng() % 100;
    tm.tm_mon = rng() % 12;
    tm.tm_mday = 1 + rng() % 28;
    tm.tm_hour = rng() % 24;
    tm.tm_min = rng() % 60;
    tm.tm_sec = rng() % 60;
    gammu_peer::Deliver d{gammu_sender.c_str(), smsc.c_str(), 1900 + tm.tm_year, tm.tm_mon + 1,
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    std::string utf8;
    int chars = 1 + rng() % (n % 4 == 0 ? 600 : 200);
    for (int k = 0; k < chars; ++k)
      append_utf8(utf8, unicode ? random_code_point(rng) : repertoire[rng() % repertoire.size()]);

    std::vector<gammu_peer::Part> parts = gammu_peer::encode_deliver(utf8, unicode, d);
    ASSERT_FALSE(parts.empty()) << utf8;
    multi_part += parts.size() > 1;
    // Octet 0 counts the service-centre octets after it; then come the first octet, the address
    // length and the type of address. With a count of 7 that type is octet 10, and 0xD0 marks an
    // alphanumeric sender.
    alphanumeric += parts[0].pdu[parts[0].pdu[0] + 3] == 0xD0;
    std::vector<uint16_t> joined;
    for (size_t k = 0; k < parts.size(); ++k) {
      const gammu_peer::Part &p = parts[k];
      Ours o = decode_ours(p.pdu);
      ASSERT_GE(o.rc, 0) << to_hex(p.pdu);
      EXPECT_EQ(std::string(o.sender), shown) << to_hex(p.pdu);
      EXPECT_EQ(o.ts, static_cast<int64_t>(timegm(&tm)));
      if (parts.size() == 1) {
        EXPECT_EQ((std::vector<int32_t>{o.ref, o.total, o.seq, o.udh}),
                  (std::vector<int32_t>{0, 0, 0, 0}));
      } else {
        EXPECT_EQ(o.ref, p.ref8);
        EXPECT_EQ(o.total, static_cast<int32_t>(parts.size()));
        EXPECT_EQ(o.seq, static_cast<int32_t>(k + 1));
        EXPECT_EQ(p.part, o.seq);
        EXPECT_EQ(o.udh, 6);
      }
      std::vector<uint16_t> units;
      if (unicode) {
        ASSERT_EQ(o.dcs & 0x0C, 0x08);
        // The decoder leaves the header in front of the text and counts it in rc, so reading
        // starts after it, high octet first.
        for (int32_t at = o.udh; at + 1 < o.rc; at += 2)
          units.push_back(static_cast<uint16_t>(o.text[at] << 8 | o.text[at + 1]));
      } else {
        ASSERT_EQ(o.dcs & 0x0C, 0x00);
        // Header octets rounded up to whole septets: 6 octets are 48 bits, so the text starts at
        // index 7; without a header it starts at 0.
        for (int32_t at = (8 * o.udh + 6) / 7; at < o.rc; ++at) units.push_back(o.text[at]);
      }
      EXPECT_EQ(units, p.units) << "part " << k + 1 << " of " << to_hex(p.pdu);
      joined.insert(joined.end(), units.begin(), units.end());
    }
    std::string back;
    // Works on the joined units, so a pair is rebuilt even if its halves arrived in different
    // parts: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    for (size_t k = 0; k < joined.size(); ++k) {
      uint32_t u = joined[k];
      if (u >= 0xD800 && u < 0xDC00 && k + 1 < joined.size())
        u = 0x10000 + ((u - 0xD800) << 10) + (joined[++k] - 0xDC00);
      append_utf8(back, u);
    }
    EXPECT_EQ(back, utf8);
  }
  // Guards against a run that passes without covering these cases: of 150 messages at least 38
  // must be multi-part and 31 must have an alphanumeric sender. Changing the seed or the ranges
  // above can break this.
  EXPECT_GT(multi_part, kMessages / 4);
  EXPECT_GT(alphanumeric, kMessages / 5);
}

TEST(GammuCrossCheck, GammuSevenBitDeliverDecodes) { check_gammu_deliver(false, 3); }
TEST(GammuCrossCheck, GammuUcs2DeliverDecodes) { check_gammu_deliver(true, 4); }

}  // namespace
