#pragma once

// The notification server of the desktop (org.freedesktop.Notifications), played on a connection of
// its own to the session bus: it records what reaches it. For tests that run on a private session bus
// (dbus-run-session).

#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received
    {
        QString app;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id;
    };

    NotificationServer();
    ~NotificationServer() override;

    // Takes the service's name on the bus; false when it cannot.
    bool start();
    // The user clicks a notification: the server tells every client which one and which action.
    void click(uint id, const QString& action);

    std::vector<Received> received;

public Q_SLOTS:
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int);
    QStringList GetCapabilities();

private:
    QDBusConnection m_bus;
    uint m_nextId = 7;
};

// Every call that the program's connection sent before this one has reached the server once this
// one has been answered: the bus keeps the order of one connection's messages.
bool settled();
