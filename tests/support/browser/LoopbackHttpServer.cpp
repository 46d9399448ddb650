/*
 * Serves canned HTTP responses on a loopback address for browser tests. Each accepted connection
 * collects bytes in a buffer of its own until parsed() finds a whole request, then gets one answer
 * from the table, chosen by path, and is closed, so a connection carries a single request. A
 * request that cannot be parsed, or that reaches a mebibyte without completing, gets 400.
 */
#include "tests/support/browser/LoopbackHttpServer.h"

#include <optional>

#include <QTcpSocket>

namespace
{
// A request larger than this is not read on: the tests' pages send a few hundred bytes.
constexpr qsizetype kMostRequestBytes = 1 << 20;

// The whole request once it is in: the head's first line, and the body by its Content-Length.
std::optional<LoopbackHttpServer::Request> parsed(const QByteArray& bytes)
{
    // nullopt means keep reading: the blank line that ends the head has not come yet.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = bytes.first(headEnd).split('\n');
    const QList<QByteArray> words = lines.front().trimmed().split(' ');
    // A request line that is not method, target and version gives an empty Request, which accept()
    // answers with 400.
    if (words.size() != 3)
        return LoopbackHttpServer::Request{};
    qsizetype length = 0;
    // Header names match case-insensitively; with several Content-Length lines the last one wins,
    // and with none the body is empty.
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    // Waits for the whole body: with the head ending at 40, a buffer of 50 bytes and
    // Content-Length 10, only 6 body bytes are in, so nullopt.
    if (bytes.size() - headEnd - 4 < length)
        return std::nullopt;
    return LoopbackHttpServer::Request{words[0], words[1], bytes.mid(headEnd + 4, length)};
}
} // namespace

LoopbackHttpServer::LoopbackHttpServer(const QHostAddress& address)
{
    // A non-loopback address is never listened on, and listening() reports false.
    if (address.isLoopback())
        m_server.listen(address, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

QString LoopbackHttpServer::base() const
{
    const QHostAddress address = m_server.serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(m_server.serverPort());
}

QByteArray LoopbackHttpServer::page(const QByteArray& html)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

QByteArray LoopbackHttpServer::redirect(const QString& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location.toUtf8() +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Shared with the lambda, so each connection keeps its own bytes across readyRead calls.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            std::optional<Request> request = parsed(*buffer);
            if (!request && buffer->size() < kMostRequestBytes)
                return;
            QByteArray response =
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (request && !request->method.isEmpty()) {
                // The query is dropped before lookup, so /cb?code=1 is answered from /cb.
                const QByteArray path = request->target.split('?').front();
                const auto found = m_answers.find(path);
                response =
                    found != m_answers.end()
                        ? found->second
                        : QByteArray(
                              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                // Only well-formed requests are recorded; a 400 leaves no entry.
                m_requests.push_back(std::move(*request));
            }
            buffer->clear();
            socket->write(response);
            socket->disconnectFromHost();
        });
    }
}
