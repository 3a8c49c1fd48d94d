#include "token/token.h"

#include <mbedtls/md.h>

#include <orv/json.h>

#include "sysrand/sysrand.h"
#include "token/base64url.h"

namespace orvapi::token {

namespace {

const mbedtls_md_info_t* sha256Info() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }

}  // namespace

const char* Verified::errorText() const {
  switch (err) {
    case VerifyError::None: return "";
    case VerifyError::Expired: return kErrExpired;
    case VerifyError::Invalid: break;
  }
  return kErrInvalid;
}

const std::string& encodedHeader() {
  static const std::string h = b64urlEncode(R"({"alg":"HS256","typ":"JWT"})");
  return h;
}

std::string hmacSHA256(std::string_view secret, std::string_view data) {
  unsigned char mac[32];
  mbedtls_md_hmac(sha256Info(), reinterpret_cast<const unsigned char*>(secret.data()),
                  secret.size(), reinterpret_cast<const unsigned char*>(data.data()),
                  data.size(), mac);
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string claimsJSON(const Claims& c) {
  orv::json::Writer w;
  w.beginObject()
      .key("iss").value(c.Iss)
      .key("sub").value(c.Sub)
      .key("iat").value(c.Iat)
      .key("exp").value(c.Exp)
      .key("jti").value(c.Jti)
      .endObject();
  return w.take();
}

std::optional<std::string> Sign(std::string_view secret, std::string_view iss,
                                std::string_view sub, int64_t iat, int64_t exp,
                                std::string_view jti, std::string* err) {
  Claims c{.Iss = std::string(iss), .Sub = std::string(sub), .Iat = iat, .Exp = exp,
           .Jti = std::string(jti)};
  std::string payload = claimsJSON(c);
  if (payload.empty()) {
    if (err) *err = "claims encoding failed";
    return std::nullopt;
  }
  std::string signingInput = encodedHeader() + "." + b64urlEncode(payload);
  return signingInput + "." + b64urlEncode(hmacSHA256(secret, signingInput));
}

Verified Verify(std::string_view secret, std::string_view tok, int64_t now) {
  Verified out;  // Invalid until every check has passed
  size_t d1 = tok.find('.');
  if (d1 == std::string_view::npos) return out;
  size_t d2 = tok.find('.', d1 + 1);
  if (d2 == std::string_view::npos || tok.find('.', d2 + 1) != std::string_view::npos)
    return out;
  std::string_view header = tok.substr(0, d1);
  std::string_view payload = tok.substr(d1 + 1, d2 - d1 - 1);
  std::string_view sig = tok.substr(d2 + 1);
  if (header != encodedHeader()) return out;

  std::string want = hmacSHA256(secret, tok.substr(0, d2));
  auto got = b64urlDecode(sig);
  if (!got || !constantTimeEqual(*got, want)) return out;

  auto body = b64urlDecode(payload);
  if (!body) return out;
  auto v = orv::json::parse(*body);
  if (!v) return out;
  Claims c;
  orv::json::Record r(*v, /*allowNull=*/true);
  r.get("iss", c.Iss).get("sub", c.Sub).get("iat", c.Iat).get("exp", c.Exp).get("jti", c.Jti);
  if (!r.ok()) return out;
  if (c.Iss != kIssuer || c.Sub.empty()) return out;
  if (c.Iat > now + kSkew) return out;
  out.claims = std::move(c);
  out.err = now > out.claims.Exp + kSkew ? VerifyError::Expired : VerifyError::None;
  return out;
}

std::string NewJTI() { return sysrand::Hex(16); }

std::optional<std::string> NewRefresh(std::string* err) {
  unsigned char b[32];
  if (!sysrand::Read(b, sizeof b, err)) return std::nullopt;
  return b64urlEncode(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

std::string HashRefresh(std::string_view refreshToken) {
  unsigned char sum[32];
  mbedtls_md(sha256Info(), reinterpret_cast<const unsigned char*>(refreshToken.data()),
             refreshToken.size(), sum);
  return sysrand::toHex(sum, sizeof sum);
}

}  // namespace orvapi::token
