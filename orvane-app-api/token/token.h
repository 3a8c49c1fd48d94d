// Access tokens (compact JWS, HS256, one fixed header) and opaque refresh
// tokens of which only the SHA-256 digest is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvapi::token {

inline constexpr const char* kIssuer = "orvane-app-api";
inline constexpr const char* kErrExpired = "token expired";
inline constexpr const char* kErrInvalid = "token invalid";
// Seconds of clock difference tolerated on "iat" and "exp".
inline constexpr int64_t kSkew = 300;

struct Claims {
  std::string Iss;
  std::string Sub;
  int64_t Iat = 0;
  int64_t Exp = 0;
  std::string Jti;
};

enum class VerifyError { None, Expired, Invalid };

struct Verified {
  Claims claims;
  VerifyError err = VerifyError::Invalid;
  bool ok() const { return err == VerifyError::None; }
  // The sentinel text, empty when ok.
  const char* errorText() const;
};

// The base64url form of {"alg":"HS256","typ":"JWT"}, computed once.
const std::string& encodedHeader();

// Compact JSON of the claims, keys in the order iss, sub, iat, exp, jti.
std::string claimsJSON(const Claims& c);

// Token text; nullopt (with *err) when the claims cannot be encoded.
std::optional<std::string> Sign(std::string_view secret, std::string_view iss,
                                std::string_view sub, int64_t iat, int64_t exp,
                                std::string_view jti, std::string* err = nullptr);

Verified Verify(std::string_view secret, std::string_view token, int64_t now);

// 32 lowercase hex characters; empty if the random source fails.
std::string NewJTI();
// 32 random bytes in base64url (43 characters); nullopt with *err on failure.
std::optional<std::string> NewRefresh(std::string* err = nullptr);
// SHA-256 of the token text, 64 lowercase hex characters.
std::string HashRefresh(std::string_view refreshToken);

// HMAC-SHA256 of data keyed with secret (32 bytes).
std::string hmacSHA256(std::string_view secret, std::string_view data);
// Compares every byte of equal-length inputs before deciding.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace orvapi::token
