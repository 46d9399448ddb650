#include "tests/support/common/TestJwt.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace
{
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

std::string testJwtWithPayload(const std::string& hs256Key, const std::string& payloadJson)
{
    const QByteArray signedPart =
        base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' + base64Url(QByteArray::fromStdString(payloadJson));
    const QByteArray signature = QMessageAuthenticationCode::hash(
        signedPart, QByteArray::fromStdString(hs256Key), QCryptographicHash::Sha256);
    return (signedPart + '.' + base64Url(signature)).toStdString();
}

std::string testJwt(const std::string& hs256Key, const std::string& subject, qint64 expiresAt,
                    const std::string& issuer)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("sub"), QString::fromStdString(subject));
    payload.insert(QStringLiteral("iss"), QString::fromStdString(issuer));
    payload.insert(QStringLiteral("exp"), expiresAt);
    payload.insert(QStringLiteral("iat"), expiresAt - 3600);
    return testJwtWithPayload(hs256Key, QJsonDocument(payload).toJson(QJsonDocument::Compact).toStdString());
}
