#pragma once

// A tiny HTTP/1.1 server on a loopback address, for tests that drive a real browser: each request is
// answered by its path (without the query) from a table of whole responses, the connection closed
// after the answer, and every request recorded.

#include <map>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

class LoopbackHttpServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // the path and query as the request line holds them
        QByteArray body;
    };

    // Listens on a fresh port of the address, which must be a loopback one.
    explicit LoopbackHttpServer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    bool listening() const { return m_server.isListening(); }
    // "http://127.0.0.1:port", say.
    QString base() const;

    // The whole response (status line, headers, body) for a path; others get 404.
    void answer(const QByteArray& path, const QByteArray& response) { m_answers[path] = response; }
    // A 200 response with an HTML page, and a 302 one to an address.
    static QByteArray page(const QByteArray& html);
    static QByteArray redirect(const QString& location);

    const std::vector<Request>& requests() const { return m_requests; }

private:
    void accept();

    QTcpServer m_server;
    std::map<QByteArray, QByteArray> m_answers;
    std::vector<Request> m_requests;
};
