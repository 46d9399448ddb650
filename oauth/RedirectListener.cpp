/*
 * Runs the loopback HTTP endpoint for an OAuth redirect. listen binds IPv4 and, where possible,
 * IPv6 on one port. Each connection is read until its headers end, then checked for a GET with the
 * expected state and answered with a short HTML page. Per-socket state lives in two dynamic
 * properties: request for the bytes so far, and answered once a reply has gone out. The first
 * matching request fills received and closes the servers.
 */
#include "oauth/RedirectListener.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace
{
// A request line and headers; a browser's redirect fits well within it.
constexpr qsizetype kMostRequestBytes = 16 * 1024;
// Tries at a port that both addresses have free.
constexpr int kPortTries = 20;

QByteArray page(const char* utf8Text)
{
    return QByteArray("<!DOCTYPE html><html lang=\"da\"><head><meta charset=\"utf-8\"><title>Brevkig</title>"
                      "</head><body><p>") +
           utf8Text + "</p></body></html>";
}
} // namespace

RedirectListener::RedirectListener(QString state) : m_state(std::move(state))
{
}

RedirectListener::~RedirectListener() = default;

bool RedirectListener::listen(QString* why)
{
    // Port 0 lets the system pick a free IPv4 port; when ::1 already has that port in use, the
    // pair is dropped and a new port tried, up to kPortTries times. Any other IPv6 failure counts
    // as no IPv6, and the IPv4 server alone is kept.
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        // Clearing destroys the servers of a failed try, closing their ports.
        m_servers.clear();
        auto v4 = std::make_unique<QTcpServer>();
        if (!v4->listen(QHostAddress::LocalHost, 0)) {
            if (why)
                *why = v4->errorString();
            return false;
        }
        const quint16 port = v4->serverPort();
        auto v6 = std::make_unique<QTcpServer>();
        const bool both = v6->listen(QHostAddress::LocalHostIPv6, port);
        if (!both && v6->serverError() == QAbstractSocket::AddressInUseError)
            continue;
        m_port = port;
        m_servers.push_back(std::move(v4));
        // Without IPv6 on the machine, localhost is 127.0.0.1 alone.
        if (both)
            m_servers.push_back(std::move(v6));
        for (const auto& server : m_servers) {
            QTcpServer* s = server.get();
            // The lambda carries its server so that accept drains the right queue.
            connect(s, &QTcpServer::newConnection, this, [this, s] { accept(s); });
        }
        return true;
    }
    if (why)
        *why = QStringLiteral("ingen ledig port");
    return false;
}

QString RedirectListener::redirectUri() const
{
    return QStringLiteral("http://localhost:%1/").arg(m_port);
}

void RedirectListener::close()
{
    for (const auto& server : m_servers)
        server->close();
}

void RedirectListener::accept(QTcpServer* server)
{
    // Each socket is parented to the listener, deletes itself on disconnect, and is read at once
    // in case data has already arrived.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        read(socket);
    }
}

void RedirectListener::read(QTcpSocket* socket)
{
    if (!socket->property("answered").isNull())
        return;
    // Bytes build up in the request property across readyRead calls; a total over 16 KiB is
    // refused, even when its header is complete.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    if (request.size() > kMostRequestBytes) {
        answer(socket, 400, page("Forkert foresp\xC3\xB8rgsel."));
        return;
    }
    // Only the request line is parsed once the blank line has arrived: "GET /?state=s&code=c
    // HTTP/1.1" splits into three words.
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("request", request);
        return;
    }
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    // A set m_received refuses every request after the accepted one.
    if (m_received || words.size() != 3 || words[0] != "GET" || !words[1].startsWith('/')) {
        answer(socket, 400, page("Forkert foresp\xC3\xB8rgsel."));
        return;
    }
    const QUrlQuery query(QUrl::fromEncoded(words[1]).query(QUrl::FullyEncoded));
    // The state must equal the sign-in's and not be empty; on a mismatch the listener keeps
    // waiting.
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_state || m_state.isEmpty()) {
        answer(socket, 400, page("Denne foresp\xC3\xB8rgsel h\xC3\xB8rer ikke til Brevkigs log-ind."));
        return;
    }
    Redirect redirect;
    redirect.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    redirect.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    redirect.errorDescription = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
    // Neither code nor error is recorded as invalid_request, so received never holds an empty
    // result.
    if (redirect.code.isEmpty() && redirect.error.isEmpty())
        redirect.error = QStringLiteral("invalid_request");
    m_received = redirect;
    // Closing the servers stops new connections; this socket stays open for the answer.
    close();
    answer(socket, 200,
           page(redirect.error.isEmpty()
                    ? "Du er logget ind. Du kan lukke dette vindue og vende tilbage til "
                      "Brevkig."
                    : "Log-ind blev ikke gennemf\xC3\xB8rt. Du kan lukke dette vindue."));
}

void RedirectListener::answer(QTcpSocket* socket, int status, const QByteArray& body)
{
    socket->setProperty("answered", true);
    const QByteArray reason = status == 200 ? "OK" : "Bad Request";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: "
                  "close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // disconnectFromHost closes only after the written reply is flushed, and Content-Length lets
    // the browser read the whole page.
    socket->disconnectFromHost();
}
