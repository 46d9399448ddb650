/*
 * Plays the desktop's notification server on its own connection: start exports this object's slots
 * at the well-known path and takes the service name, Notify records each call, and click sends
 * ActionInvoked back as a signal. settled works from the program's side instead, through the
 * default session connection.
 */
#include "tests/support/notifications/NotificationServer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "tests/support/common/Eventually.h"

namespace
{
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// The connection is named "server", so it is apart from the default session connection the program
// uses; the destructor closes it by that name.
NotificationServer::NotificationServer()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server")))
{
}

NotificationServer::~NotificationServer()
{
    m_bus.unregisterService(kService);
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
}

bool NotificationServer::start()
{
    return m_bus.isConnected() && m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
           m_bus.registerService(kService);
}

void NotificationServer::click(uint id, const QString& action)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << id << action;
    m_bus.send(signal);
}

uint NotificationServer::Notify(const QString& app, uint, const QString&, const QString& summary,
                                const QString& body, const QStringList& actions, const QVariantMap& hints,
                                int)
{
    // Ids count up from m_nextId, 7 at first, so the first Notify answers 7 and the second 8; the
    // replaced id, icon and timeout are not kept.
    received.push_back({app, summary, body, actions, hints, m_nextId});
    return m_nextId++;
}

QStringList NotificationServer::GetCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("actions")};
}

bool settled()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Sent on the default session connection, so its answer comes only after everything that
    // connection sent before it.
    QDBusPendingCallWatcher watcher(bus.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"))));
    return eventually([&] { return watcher.isFinished(); });
}
