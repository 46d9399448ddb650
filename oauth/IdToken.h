#pragma once

// The identity in an ID token. The token comes straight from the provider's token endpoint over TLS
// (OpenID Connect Core 3.1.3.7: the TLS server check stands in for the signature there), so its payload
// is read and its signature is not checked.

#include <optional>
#include <string>

// The claim's text from the JWT's payload; nullopt when the token is no JWT, its payload no JSON
// object or the claim no text.
std::optional<std::string> idTokenClaim(const std::string& idToken, const std::string& claim);
