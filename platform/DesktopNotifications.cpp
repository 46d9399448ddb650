/*
 * Sends desktop notifications over the session bus and turns a click on one of them into a call of
 * OnDefaultAction. Notify first connects the server's two signals once, then sends the call
 * without waiting. Each id the server returns joins m_ids, NotificationClosed takes it out again,
 * and ActionInvoked acts only for an id still in the set and only with the default action's key.
 */
#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "platform/Application.h"

namespace
{
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent)
{
}

void DesktopNotifier::subscribe()
{
    // Connecting twice would deliver every signal twice. The flag is set only once a bus is
    // connected, so a later call can still subscribe.
    if (m_subscribed)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    m_subscribed = true;
}

void DesktopNotifier::Notify(const QString& appName, const QString& title, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing before the call goes out means the slots are connected before the server can
    // signal about this notification.
    subscribe();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    // The arguments follow the Notify method's order: 0 replaces no earlier notification, then the
    // icon name, summary, body, action key and label pairs, hints, and -1 for the server's own
    // timeout.
    call << appName << uint(0) << QStringLiteral("mail-message-new") << title << body
         << QStringList{kDefaultAction, QStringLiteral("Vis")} << hints << int(-1);
    // Asynchronous: a notification server that is slow or absent never holds up the program.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError())
            m_ids.insert(reply.value());
        finished->deleteLater();
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString& actionKey)
{
    if (!m_ids.count(id) || actionKey != kDefaultAction)
        return;
    if (OnDefaultAction)
        guarded(OnDefaultAction);
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    m_ids.erase(id);
}
