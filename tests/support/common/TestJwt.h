#pragma once

// A JSON Web Token (RFC 7519) signed with HS256, as an authorization server issues an access token: the
// tests' Dovecot validates it locally with the same key.

#include <string>

#include <QtGlobal>

// header {"alg":"HS256","typ":"JWT"}, claims {"iss":issuer,"sub":subject,"exp":expiresAt} (seconds
// since the epoch), each part base64url without padding, and the HMAC-SHA256 of the first two under
// hs256Key.
std::string testJwt(const std::string& hs256Key, const std::string& subject, qint64 expiresAt,
                    const std::string& issuer);
