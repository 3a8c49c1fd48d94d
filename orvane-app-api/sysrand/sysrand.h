// The system's cryptographically secure random source, getrandom(2).
#pragma once

#include <cstddef>
#include <string>

namespace orvapi::sysrand {

// Fills buf with n random bytes. False with *err on failure.
bool Read(void* buf, size_t n, std::string* err = nullptr);

// n random bytes as 2n lowercase hex characters; empty on failure.
std::string Hex(size_t n);

std::string toHex(const unsigned char* p, size_t n);

}  // namespace orvapi::sysrand
