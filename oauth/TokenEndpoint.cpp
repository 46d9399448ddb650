/*
 * Posts a form to a provider's token endpoint and turns the reply into a TokenReply or a
 * SignInFailure. The wait runs eventwait::step until the reply finishes, the application is
 * terminating, or clock passes kTokenDeadline; a single-shot timer wakes the loop at that point.
 * The finished reply is checked in a fixed order: too large, no HTTP status, a non-200 status with
 * its error fields, then the JSON fields of a success.
 */
#include "oauth/TokenEndpoint.h"

#include <memory>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "oauth/SignInFailure.h"
#include "platform/core/Application.h"
#include "platform/core/EventWait.h"
#include "platform/core/TextCodec.h"

namespace
{
// A token reply is a few kilobytes; a larger one is no token reply.
constexpr qint64 kMostReplyBytes = 256 * 1024;
// This is the most characters shownText keeps, the last three being the "..." that marks a cut.
constexpr qsizetype kMostShown = 200;

bool closing()
{
    return Application && Application->Terminated();
}
// application/x-www-form-urlencoded, every byte but the unreserved ones escaped.
QByteArray formBody(const QUrlQuery& form)
{
    QByteArray body;
    // Items are read fully decoded and encoded again, so the body does not depend on how QUrlQuery
    // stored them; a space becomes %20, not '+'.
    for (const auto& [key, value] : form.queryItems(QUrl::FullyDecoded)) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}
} // namespace

std::string shownText(const QString& text)
{
    QString shown;
    for (const QChar c : text)
        shown += c.isPrint() ? c : QLatin1Char(' ');
    // simplified trims the ends and folds each run of whitespace, including the spaces made above,
    // into one. A 250-character result then becomes 197 characters plus "...".
    shown = shown.simplified();
    if (shown.size() > kMostShown)
        shown = shown.left(kMostShown - 3) + QStringLiteral("...");
    return toAnsi(shown);
}

TokenReply requestTokens(const Provider& provider, QUrlQuery form, const SteadyClock& clock)
{
    if (!endpointAllowed(provider.token))
        throw SignInFailure("Udbyderens token-adresse er ikke https.");
    form.addQueryItem(QStringLiteral("client_id"), QString::fromStdString(provider.clientId));
    if (!provider.clientSecret.empty())
        form.addQueryItem(QStringLiteral("client_secret"), QString::fromStdString(provider.clientSecret));
    QNetworkRequest request(provider.token);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // Redirects are not followed, so a 3xx reply comes back as a non-200 status and is reported as
    // a refusal. The transfer timeout of 0 below leaves the deadline to the clock loop.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, formBody(form)));
    const auto until = clock() + kTokenDeadline;
    // Wakes the wait at the deadline; the clock (a seam) decides whether it has passed.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(kTokenDeadline);
    bool tooLarge = false;
    // The size check runs as data arrives. abort finishes the reply, and tooLarge lets the checks
    // after the wait tell that apart from a network error.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, [&](qint64 received, qint64) {
        if (received > kMostReplyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    while (!reply->isFinished() && !closing() && clock() < until)
        eventwait::step();
    if (!reply->isFinished()) {
        reply->abort();
        if (closing())
            throw SignInFailure("Programmet lukkes.");
        throw SignInFailure("Udbyderens token-adresse svarede ikke i tide.");
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge)
        throw SignInFailure("Udbyderens token-adresse svarede med noget, der ikke er et token.");
    // A status of 0 means no HTTP status was received, so Qt's error string is shown instead.
    if (status == 0)
        throw SignInFailure("Udbyderens token-adresse kunne ikke n\xE5s: " + shownText(reply->errorString()));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    const QJsonObject object = document.object();
    // A refusal whose body did not parse yields an empty object, so only the status is shown.
    // invalid_grant alone becomes RevokedGrant.
    if (status != 200) {
        const QString error = object.value(QStringLiteral("error")).toString();
        if (error == QStringLiteral("invalid_grant"))
            throw RevokedGrant();
        std::string text = "Udbyderen afviste log-ind (HTTP " + std::to_string(status);
        if (!error.isEmpty())
            text += ", " + shownText(error);
        text += ")";
        const QString description = object.value(QStringLiteral("error_description")).toString();
        if (!description.isEmpty())
            text += ": " + shownText(description);
        throw SignInFailure(text + ".");
    }
    TokenReply tokens;
    const QJsonValue access = object.value(QStringLiteral("access_token"));
    const QJsonValue type = object.value(QStringLiteral("token_type"));
    // A 200 reply counts only with valid JSON, a non-empty string access_token and a token_type of
    // Bearer in any letter case.
    if (parseError.error != QJsonParseError::NoError || !access.isString() || access.toString().isEmpty() ||
        !type.isString() || type.toString().compare(QStringLiteral("Bearer"), Qt::CaseInsensitive) != 0)
        throw SignInFailure("Udbyderens token-adresse svarede med noget, der ikke er et token.");
    tokens.accessToken = access.toString().toStdString();
    tokens.refreshToken = object.value(QStringLiteral("refresh_token")).toString().toStdString();
    tokens.idToken = object.value(QStringLiteral("id_token")).toString().toStdString();
    const QJsonValue expires = object.value(QStringLiteral("expires_in"));
    // Some endpoints send the number as a text.
    tokens.expiresIn = expires.isString() ? expires.toString().toLongLong() : expires.toInteger();
    if (tokens.expiresIn < 0)
        tokens.expiresIn = 0;
    return tokens;
}
