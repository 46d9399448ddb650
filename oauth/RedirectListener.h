#pragma once

// The one-shot listener that the browser is sent back to after a sign-in (RFC 8252 section 7.3): on
// the loopback interface only, 127.0.0.1 and ::1 on the same port (the redirect names localhost,
// which the browser may take either way). It takes one request, the one whose state is the sign-in's,
// answers it with a small Danish page and then listens no more; a request with another state (or
// none) is refused with 400 and the listener waits on, and any request after the one it took is
// refused too.

#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

class RedirectListener : public QObject
{
    Q_OBJECT
public:
    explicit RedirectListener(QString state);
    ~RedirectListener() override;

    // Listens; false, with why, when no port could be had on both addresses.
    bool listen(QString* why);
    quint16 port() const { return m_port; }
    // http://localhost:PORT/
    QString redirectUri() const;

    // What the redirect brought: the code, or the provider's error and its description.
    struct Redirect
    {
        QString code;
        QString error;
        QString errorDescription;
    };
    const std::optional<Redirect>& received() const { return m_received; }
    // Stops listening (the sign-in is over, whatever came).
    void close();

private:
    void accept(QTcpServer* server);
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& page);

    QString m_state;
    quint16 m_port = 0;
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    std::optional<Redirect> m_received;
};
