/*
 * Builds an HS256-signed JWT from a fixed header and a compact JSON payload, both
 * base64url-encoded, then appends the HMAC-SHA256 of "header.payload" as the third part.
 */
#include "tests/support/common/TestJwt.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace
{
QByteArray base64Url(const QByteArray& bytes)
{
    // JWT segments use the URL-safe alphabet and drop the trailing '=' padding.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

std::string testJwt(const std::string& hs256Key, const std::string& subject, qint64 expiresAt,
                    const std::string& issuer)
{
    // The issue time is one hour before expiry, so expiresAt = 7200 gives iat = 3600.
    const QJsonObject payload{{QStringLiteral("sub"), QString::fromStdString(subject)},
                              {QStringLiteral("iss"), QString::fromStdString(issuer)},
                              {QStringLiteral("exp"), expiresAt},
                              {QStringLiteral("iat"), expiresAt - 3600}};
    const QByteArray signedPart = base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                                  base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray signature = QMessageAuthenticationCode::hash(
        signedPart, QByteArray::fromStdString(hs256Key), QCryptographicHash::Sha256);
    return (signedPart + '.' + base64Url(signature)).toStdString();
}
