#pragma once

#include <string>

#include <QtGlobal>

// A JWT signed with HS256 (RFC 7519, RFC 7515) with typ "JWT" and the claims sub, exp, iss and iat: the
// tokens a test's servers take.
std::string testJwt(const std::string& hs256Key, const std::string& subject, qint64 expiresAt,
                    const std::string& issuer);
