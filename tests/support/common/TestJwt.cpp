#include "tests/support/common/TestJwt.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>

namespace
{
std::string base64url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// A JSON string's body: the names and issuers of the tests need no more than quotes and backslashes.
std::string jsonText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}
} // namespace

std::string testJwt(const std::string& hs256Key, const std::string& subject, qint64 expiresAt,
                    const std::string& issuer)
{
    const std::string header = base64url(QByteArray(R"({"alg":"HS256","typ":"JWT"})"));
    const std::string claims = "{\"iss\":\"" + jsonText(issuer) + "\",\"sub\":\"" + jsonText(subject) +
                               "\",\"exp\":" + std::to_string(expiresAt) + "}";
    const std::string signedPart = header + "." + base64url(QByteArray::fromStdString(claims));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), hs256Key.data(), static_cast<int>(hs256Key.size()),
         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), digest, &length);
    return signedPart + "." +
           base64url(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)));
}
