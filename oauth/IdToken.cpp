/*
 * Reads one string claim from a JWT's payload without checking its signature: the token is split
 * at dots, the middle part base64url-decoded and parsed as a JSON object.
 */
#include "oauth/IdToken.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<std::string> idTokenClaim(const std::string& idToken, const std::string& claim)
{
    const QList<QByteArray> parts = QByteArray::fromStdString(idToken).split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto payload = QByteArray::fromBase64Encoding(
        parts[1], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors makes a bad character give no payload at all instead of a
    // partial decode.
    if (!payload)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(QString::fromStdString(claim));
    if (!value.isString())
        return std::nullopt;
    return value.toString().toStdString();
}
