/*
 * Serves a small OAuth authorization server over plain HTTP on a port the system picks: accept
 * hands each connection to read, which gathers bytes until a whole request is in, handle routes
 * /authorize, /consent and /token, and reply writes one answer and closes. An authorize request is
 * kept under a consent number; a yes at /consent turns it into a one-time code bound to its PKCE
 * challenge and redirect URI; /token trades that code, or a refresh token, for tokens from issue.
 * tokenFailure, rotate and the expiry settings bend the answers. One counter, m_next, numbers
 * consents, codes and refresh tokens alike.
 */
#include "tests/support/oauth/StandInAuthorizationServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "tests/support/common/TestJwt.h"

namespace
{
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An empty description is left out: oauthError("invalid_client") gives {"error":"invalid_client"}.
QByteArray oauthError(const char* error, const QString& description = {})
{
    QJsonObject object{{QStringLiteral("error"), QLatin1String(error)}};
    if (!description.isEmpty())
        object.insert(QStringLiteral("error_description"), description);
    return json(object);
}

QString value(const QUrlQuery& query, const char* key)
{
    // Fully decoded, so percent escapes in a redirect_uri come out as plain characters before
    // comparing.
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// An ID token: its payload is read, not its signature, so an unsigned JWT (RFC 7519 section 6) does.
std::string idToken(const QJsonObject& claims)
{
    const auto base64Url = [](const QByteArray& bytes) {
        // Unpadded base64url, as JWT segments are written; the empty segment after the final dot
        // stands where a signature would be.
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return (base64Url(R"({"alg":"none","typ":"JWT"})") + '.' + base64Url(json(claims)) + '.').toStdString();
}

QUrlQuery formOf(const QByteArray& body)
{
    QByteArray spaced = body;
    // QUrlQuery leaves '+' as it is, so form spaces are turned back first: "x=a+b" reads as "a b".
    spaced.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(spaced));
}
} // namespace

StandInAuthorizationServer::StandInAuthorizationServer(std::string address) : m_address(std::move(address))
{
}

StandInAuthorizationServer::~StandInAuthorizationServer() = default;

bool StandInAuthorizationServer::start()
{
    m_server = std::make_unique<QTcpServer>();
    // Port 0 lets the system choose; provider reads the chosen port back, so it needs a successful
    // start.
    if (!m_server->listen(QHostAddress(QString::fromStdString(m_address)), 0))
        return false;
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] { accept(); });
    return true;
}

void StandInAuthorizationServer::stop()
{
    // Stops listening; sockets already accepted are children of this object and live on.
    m_server.reset();
}

Provider StandInAuthorizationServer::provider(const std::vector<std::string>& servers) const
{
    const QString base =
        QStringLiteral("http://%1:%2").arg(QString::fromStdString(m_address)).arg(m_server->serverPort());
    Provider provider;
    provider.name = "Stand-in";
    provider.authorize = QUrl(base + QStringLiteral("/authorize"));
    provider.token = QUrl(base + QStringLiteral("/token"));
    provider.pop3Scopes = {"pop", "offline_access"};
    provider.imapScopes = {"imap", "offline_access"};
    provider.clientId = clientId;
    provider.clientSecret = clientSecret;
    provider.servers = servers;
    return provider;
}

void StandInAuthorizationServer::accept()
{
    // One newConnection signal may stand for several connections, so all pending ones are taken;
    // each socket deletes itself once its peer goes.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void StandInAuthorizationServer::read(QTcpSocket* socket)
{
    // A request may come in pieces over several readyRead signals; the bytes so far wait on the
    // socket as its "request" property.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    qsizetype length = 0;
    // Header names match in any case; mid(15) skips "content-length:". With no such header the
    // length stays 0.
    for (const QByteArray& line : request.left(end).split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    // Headers ending at index 100 put the body at 104; with Content-Length 20 the request is whole
    // at 124 bytes.
    if (request.size() < end + 4 + length)
        return;
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    // Cleared before answering, so a later request on this socket starts from nothing.
    socket->setProperty("request", QByteArray());
    if (words.size() != 3) {
        reply(socket, 400, "text/plain", "bad request");
        return;
    }
    handle(socket, words[0], words[1], request.mid(end + 4, length));
}

void StandInAuthorizationServer::handle(QTcpSocket* socket, const QByteArray& method,
                                        const QByteArray& target, const QByteArray& body)
{
    const QUrl url = QUrl::fromEncoded(target);
    if (method == "GET" && url.path() == QStringLiteral("/authorize")) {
        const QUrlQuery query(url);
        // Recorded before the checks, so refused requests are seen too.
        authorizeRequests.push_back(query);
        if (value(query, "client_id").toStdString() != clientId ||
            value(query, "response_type") != QStringLiteral("code") ||
            value(query, "code_challenge_method") != QStringLiteral("S256") ||
            value(query, "code_challenge").isEmpty() ||
            !value(query, "redirect_uri").startsWith(QStringLiteral("http://localhost:"))) {
            reply(socket, 400, "text/plain", "unacceptable authorization request");
            return;
        }
        // The query is kept under a new number, which the page carries as its hidden request
        // field.
        const std::string id = std::to_string(m_next++);
        m_consents[id] = query;
        reply(socket, 200, "text/html; charset=utf-8",
              "<!DOCTYPE html><html><body><form method=\"post\" action=\"/consent\">"
              "<input type=\"hidden\" name=\"request\" value=\"" +
                  QByteArray::fromStdString(id) +
                  "\"><button id=\"allow\" type=\"submit\" name=\"consent\" value=\"yes\">Tillad</button>"
                  "<button id=\"deny\" type=\"submit\" name=\"consent\" "
                  "value=\"no\">Afvis</button></form></body></html>");
        return;
    }
    if (method == "POST" && url.path() == QStringLiteral("/consent")) {
        const QUrlQuery form = formOf(body);
        const auto found = m_consents.find(value(form, "request").toStdString());
        if (found == m_consents.end()) {
            reply(socket, 400, "text/plain", "no such request");
            return;
        }
        const QUrlQuery request = found->second;
        // A consent number is answered once; posting it again gets "no such request".
        m_consents.erase(found);
        QUrl redirect(value(request, "redirect_uri"));
        QUrlQuery back;
        if (value(form, "consent") == QStringLiteral("yes")) {
            const std::string code = "code-" + std::to_string(m_next++);
            const std::string user = value(request, "login_hint").toStdString();
            // The user is the login_hint; the identity is signInAs when set, else that same user.
            m_codes[code] = {user, signInAs.empty() ? user : signInAs, value(request, "code_challenge"),
                             value(request, "redirect_uri")};
            back.addQueryItem(QStringLiteral("code"), QString::fromStdString(code));
        } else {
            back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
            back.addQueryItem(QStringLiteral("error_description"), QStringLiteral("The user said no."));
        }
        // state is echoed on both outcomes, empty when the request had none.
        back.addQueryItem(QStringLiteral("state"), value(request, "state"));
        redirect.setQuery(back);
        reply(socket, 302, "text/plain", "", redirect.toEncoded());
        return;
    }
    if (method == "POST" && url.path() == QStringLiteral("/token")) {
        const QUrlQuery form = formOf(body);
        tokenRequests.push_back(form);
        // Runs before the answer is chosen, so whatever it changes on this object, tokenFailure
        // included, already holds for this request.
        if (onTokenRequest)
            onTokenRequest(form);
        token(socket, form);
        return;
    }
    reply(socket, 404, "text/plain", "not found");
}

void StandInAuthorizationServer::token(QTcpSocket* socket, const QUrlQuery& form)
{
    // Failures come before any check: Silent never answers and leaves the socket open, Refuse
    // sends a long description with a line break, Garbage a 200 that is not JSON, Vast a 4 MiB
    // access token, InvalidGrant refuses every grant. NoIdentity and any other value go on.
    switch (tokenFailure) {
    case TokenFailure::Silent:
        return;
    case TokenFailure::Refuse:
        reply(
            socket, 400, "application/json",
            oauthError("invalid_client", QStringLiteral("AADSTS7000218: The request body must contain\r\n") +
                                             QString(300, QLatin1Char('x'))));
        return;
    case TokenFailure::Garbage:
        reply(socket, 200, "application/json", "<html>not a token</html>");
        return;
    case TokenFailure::Vast:
        reply(socket, 200, "application/json",
              R"({"token_type":"Bearer","access_token":")" + QByteArray(4 << 20, 'a') + R"("})");
        return;
    case TokenFailure::InvalidGrant:
        reply(socket, 400, "application/json", oauthError("invalid_grant", QStringLiteral("revoked")));
        return;
    default:
        break;
    }
    // The secret is checked only when one is configured.
    if (value(form, "client_id").toStdString() != clientId ||
        (!clientSecret.empty() && value(form, "client_secret").toStdString() != clientSecret)) {
        reply(socket, 401, "application/json", oauthError("invalid_client"));
        return;
    }
    const QString grant = value(form, "grant_type");
    if (grant == QStringLiteral("authorization_code")) {
        const auto found = m_codes.find(value(form, "code").toStdString());
        if (found == m_codes.end()) {
            reply(socket, 400, "application/json", oauthError("invalid_grant"));
            return;
        }
        const Grant granted = found->second;
        m_codes.erase(found); // a code is good once
        const QByteArray challenge =
            QCryptographicHash::hash(value(form, "code_verifier").toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // The code is gone already, so a wrong verifier or redirect uses it up as well.
        if (QString::fromLatin1(challenge) != granted.challenge ||
            value(form, "redirect_uri") != granted.redirectUri) {
            reply(socket, 400, "application/json",
                  oauthError("invalid_grant", QStringLiteral("PKCE or redirect")));
            return;
        }
        reply(socket, 200, "application/json", issue(granted.user, granted.identity));
        return;
    }
    if (grant == QStringLiteral("refresh_token")) {
        const auto found = refreshTokens.find(value(form, "refresh_token").toStdString());
        if (found == refreshTokens.end()) {
            reply(socket, 400, "application/json", oauthError("invalid_grant"));
            return;
        }
        const std::string user = found->second;
        // With rotate the old token goes and the new one is returned. Without it, the token issue
        // just made is dropped and left out of the answer: refresh-3 asked, refresh-4 made and
        // removed, refresh-3 still good.
        if (rotate)
            refreshTokens.erase(found);
        // A refresh signs in as the token's user; signInAs plays no part.
        QJsonObject object = QJsonDocument::fromJson(issue(user, user)).object();
        if (!rotate) {
            refreshTokens.erase(object.value(QStringLiteral("refresh_token")).toString().toStdString());
            object.remove(QStringLiteral("refresh_token"));
        }
        reply(socket, 200, "application/json", json(object));
        return;
    }
    reply(socket, 400, "application/json", oauthError("unsupported_grant_type"));
}

QByteArray StandInAuthorizationServer::issue(const std::string& user, const std::string& identity)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // With accessTokenExpired the token expired 60 seconds ago, while expires_in still reports
    // expiresIn.
    lastAccessToken = testJwt(jwtKey, user, accessTokenExpired ? now - 60 : now + expiresIn, issuer);
    const std::string refresh = "refresh-" + std::to_string(m_next++);
    refreshTokens[refresh] = user;
    QJsonObject reply{{QStringLiteral("access_token"), QString::fromStdString(lastAccessToken)},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("expires_in"), qint64(expiresIn)},
                      {QStringLiteral("refresh_token"), QString::fromStdString(refresh)}};
    // NoIdentity leaves id_token out; otherwise its email and preferred_username are the identity
    // and its audience the client id.
    if (tokenFailure != TokenFailure::NoIdentity) {
        const QJsonObject claims{{QStringLiteral("iss"), QString::fromStdString(issuer)},
                                 {QStringLiteral("aud"), QString::fromStdString(clientId)},
                                 {QStringLiteral("sub"), QStringLiteral("subject-1")},
                                 {QStringLiteral("exp"), now + expiresIn},
                                 {QStringLiteral("email"), QString::fromStdString(identity)},
                                 {QStringLiteral("preferred_username"), QString::fromStdString(identity)}};
        reply.insert(QStringLiteral("id_token"), QString::fromStdString(idToken(claims)));
    }
    return json(reply);
}

void StandInAuthorizationServer::reply(QTcpSocket* socket, int status, const QByteArray& type,
                                       const QByteArray& body, const QByteArray& location)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Stand-in\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n";
    if (!location.isEmpty())
        head += "Location: " + location + "\r\n";
    socket->write(head + "\r\n" + body);
    // disconnectFromHost waits for pending bytes to be written, so even the 4 MiB answer arrives
    // whole.
    socket->disconnectFromHost();
}
