#include "tests/support/oauth/ConsentingBrowser.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>

namespace
{
QNetworkRequest requestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}
} // namespace

bool ConsentingBrowser::open(const QString& url, QString* why)
{
    // Recorded even when the browser cannot start; consent resolves its post against the last one.
    opened.push_back(url);
    if (!starts) {
        if (why)
            *why = QStringLiteral("no browser here");
        return false;
    }
    m_net.setProxy(QNetworkProxy::NoProxy);
    if (does == Does::Nothing)
        return true;
    QNetworkReply* reply = m_net.get(requestFor(QUrl(url)));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        consent(reply->readAll());
    });
    return true;
}

void ConsentingBrowser::consent(const QByteArray& page)
{
    // Only the hidden request number is read; a page without it, such as a 400 error, ends the
    // sign-in here with nothing posted.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("name=\"request\" value=\"([0-9]+)\""))
            .match(QString::fromUtf8(page));
    if (!match.hasMatch())
        return;
    QUrl target = QUrl(opened.back()).resolved(QUrl(QStringLiteral("/consent")));
    QNetworkRequest request = requestFor(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    const QByteArray body =
        "request=" + match.captured(1).toLatin1() + "&consent=" + (does == Does::Consent ? "yes" : "no");
    QNetworkReply* reply = m_net.post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        follow(QUrl::fromEncoded(reply->rawHeader("Location")));
    });
}

void ConsentingBrowser::follow(const QUrl& location)
{
    redirectedTo = location;
    QUrl url = location;
    // redirectedTo keeps localhost as it was sent; only the request itself goes to 127.0.0.1.
    if (url.host() == QStringLiteral("localhost"))
        url.setHost(QStringLiteral("127.0.0.1"));
    QNetworkReply* reply = m_net.get(requestFor(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        redirectStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        redirectPage = reply->readAll();
    });
}
