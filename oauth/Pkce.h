#pragma once

// Proof Key for Code Exchange (RFC 7636) with the S256 method, and the random texts of a sign-in.

#include <string>

namespace pkce
{
// bytes random bytes from the system's CSPRNG, base64url without padding (RFC 7636 section 4.1: 32
// bytes give a 43-character verifier).
std::string randomText(int bytes = 32);
// BASE64URL(SHA256(verifier)).
std::string challengeS256(const std::string& verifier);
} // namespace pkce
