/*
 * Signs tokens, verifies them against a fixed clock and checks which ones are accepted, expired or
 * invalid. Well-formed tokens come from the real signer, while odd headers and payloads are
 * assembled by hand and still signed correctly, so a refusal can be traced to one property at a
 * time. The remaining tests cover what tokens are built from: the unpadded base64url codec,
 * refresh tokens and their digests, token ids and the byte comparison. The clock is an argument of
 * verification, so no result depends on when the tests run.
 */
#include <gtest/gtest.h>

#include "token/base64url.h"
#include "token/token.h"

namespace orvapi::token {
namespace {

// Both ends of a token share this 32-byte key; the "other key" case signs with a different one of
// equal length.
const std::string kSecret(32, '\x42');
constexpr int64_t kNow = 1700000000;

// The result is dereferenced unchecked, so callers must pass values that Sign accepts.
std::string sign(int64_t iat, int64_t exp, const std::string& sub = "0123456789abcdef") {
  return *Sign(kSecret, kIssuer, sub, iat, exp, "jti");
}

// A token over an arbitrary header and payload, correctly signed.
std::string forge(const std::string& header, const std::string& payload,
                  const std::string& key = kSecret) {
  // The signature covers the encoded text of both parts and the dot between them, not the raw
  // JSON.
  std::string in = b64urlEncode(header) + "." + b64urlEncode(payload);
  return in + "." + b64urlEncode(hmacSHA256(key, in));
}

TEST(Token, KnownHeaderAndClaimOrder) {
  EXPECT_EQ(encodedHeader(), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  std::string t = sign(kNow, kNow + 900);
  auto dot = t.find('.');
  auto dot2 = t.find('.', dot + 1);
  EXPECT_EQ(*b64urlDecode(t.substr(dot + 1, dot2 - dot - 1)),
            R"({"iss":"orvane-app-api","sub":"0123456789abcdef","iat":1700000000,"exp":1700000900,"jti":"jti"})");
  // A 32-byte digest is 256 bits, which takes 43 characters of 6 bits without padding.
  EXPECT_EQ(t.size() - dot2 - 1, 43u);
  EXPECT_EQ(t.find('='), std::string::npos);
  auto v = Verify(kSecret, t, kNow);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.claims.Sub, "0123456789abcdef");
  EXPECT_EQ(v.claims.Exp, kNow + 900);
}

// Clocks may differ by 300 seconds. An expiry 299 seconds past still passes and 301 gives Expired;
// an issue time 300 seconds ahead passes and 301 gives Invalid.
TEST(Token, SkewRules) {
  EXPECT_TRUE(Verify(kSecret, sign(kNow - 2000, kNow - 299), kNow).ok());
  EXPECT_EQ(Verify(kSecret, sign(kNow - 2000, kNow - 301), kNow).err, VerifyError::Expired);
  EXPECT_TRUE(Verify(kSecret, sign(kNow + 300, kNow + 900), kNow).ok());
  EXPECT_EQ(Verify(kSecret, sign(kNow + 301, kNow + 900), kNow).err, VerifyError::Invalid);
}

TEST(Token, RefusedTokens) {
  std::string good = sign(kNow, kNow + 900);
  std::string sigless = good.substr(0, good.rfind('.'));
  // Valid at kNow, so the cases that reuse it cannot be refused because of their times.
  std::string payloadOf = R"({"iss":"orvane-app-api","sub":"ab","iat":1700000000,"exp":1700000900})";
  std::string altered = good;
  // Flipping the low bit turns the fifth payload character from c to b, still in the alphabet, so
  // the text decodes but no longer matches its signature.
  altered[good.find('.') + 5] ^= 1;
  // Expired as well as altered: the expected Invalid shows that a bad signature outranks a past
  // expiry.
  std::string expiredAltered = sign(kNow - 5000, kNow - 4000);
  expiredAltered[expiredAltered.find('.') + 5] ^= 1;
  struct {
    const char* name;
    std::string tok;
  } cases[] = {
      {"empty", ""},
      {"four parts", good + ".x"},
      {"two parts", sigless},
      {"truncated signature", good.substr(0, good.size() - 1)},
      {"empty signature", sigless + "."},
      {"padded header", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9=" + good.substr(good.find('.'))},
      {"altered payload", altered},
      {"altered expired payload", expiredAltered},
      {"alg none", b64urlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                       b64urlEncode(payloadOf) + "."},
      {"HS512 header", forge(R"({"alg":"HS512","typ":"JWT"})", payloadOf)},
      {"other key order", forge(R"({"typ":"JWT","alg":"HS256"})", payloadOf)},
      {"other key", forge(R"({"alg":"HS256","typ":"JWT"})", payloadOf, std::string(32, 'x'))},
      {"issuer case", forge(R"({"alg":"HS256","typ":"JWT"})",
                            R"({"iss":"Orvane-App-Api","sub":"ab","iat":1,"exp":1800000000})")},
      {"empty sub", forge(R"({"alg":"HS256","typ":"JWT"})",
                          R"({"iss":"orvane-app-api","sub":"","iat":1,"exp":1800000000})")},
      {"payload not json", forge(R"({"alg":"HS256","typ":"JWT"})", "nope")},
      {"exp a string", forge(R"({"alg":"HS256","typ":"JWT"})",
                             R"({"iss":"orvane-app-api","sub":"a","exp":"1800000000"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(Verify(kSecret, c.tok, kNow).err, VerifyError::Invalid) << c.name;
}

// The signature is good and exp is absent, which counts as expired. An exp of the wrong type, as
// in the table above, is Invalid instead.
TEST(Token, MissingExpIsExpiredOnlyWhenGenuine) {
  auto v = Verify(kSecret, forge(R"({"alg":"HS256","typ":"JWT"})",
                                 R"({"iss":"orvane-app-api","sub":"a","iat":1,"extra":[1]})"),
                  kNow);
  EXPECT_EQ(v.err, VerifyError::Expired);
  EXPECT_STREQ(v.errorText(), "token expired");
}

TEST(Token, RefreshTokensAndDigests) {
  EXPECT_EQ(HashRefresh(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashRefresh("abc"), HashRefresh("abc"));
  auto a = NewRefresh(), b = NewRefresh();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  // The token is 32 bytes in base64url, hence the 43 characters.
  EXPECT_EQ(b64urlDecode(*a)->size(), 32u);
  std::string j = NewJTI();
  EXPECT_EQ(j.size(), 32u);
  EXPECT_EQ(j.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Base64URL, RoundTripAndStrictness) {
  // Lengths from 0 to 6 cover each remainder modulo 3, where the encoding ends differently.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\x00"}) {
    auto enc = b64urlEncode(s);
    EXPECT_EQ(enc.find('='), std::string::npos);
    EXPECT_EQ(*b64urlDecode(enc), s);
  }
  // The bits 111110 111111 111100 are 62, 63 and 60, which reach both characters that differ from
  // standard base64.
  EXPECT_EQ(b64urlEncode("\xfb\xff"), "-_8");
  // Refused are padding, a lone character, the standard alphabet and a space. Zh fails because its
  // last four bits are 0001 and belong to no byte; in Zg they are zero.
  for (const char* bad : {"Zg==", "Z", "Zh", "a+b/", "ab cd"}) EXPECT_FALSE(b64urlDecode(bad)) << bad;
  EXPECT_TRUE(b64urlDecode("Zg"));
}

TEST(Token, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
}

}  // namespace
}  // namespace orvapi::token
