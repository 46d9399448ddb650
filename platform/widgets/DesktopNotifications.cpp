/*
 * Shows notifications through the session bus's freedesktop Notifications service and routes the
 * user's clicks back into the program. Notify offers the default action and the actions given
 * (MoreActions first, then the call's own) and sends the call asynchronously; when the server
 * answers with the notification's id, the actions are kept in m_sent under that id. actionInvoked
 * looks that id up and runs the default callback or the action whose key matches, and
 * notificationClosed forgets the id. The bus signals are subscribed once, on the first Notify that
 * finds the bus connected.
 */
#include "platform/widgets/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "platform/core/Application.h"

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
    // When the bus was not connected, nothing is marked, so a later call tries again.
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

void DesktopNotifier::Notify(const QString& appName, const QString& title, const QString& body,
                             std::vector<NotificationAction> own)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    subscribe();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    if (!DesktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    std::vector<NotificationAction> actions = MoreActions ? MoreActions() : std::vector<NotificationAction>{};
    for (NotificationAction& action : own)
        actions.push_back(std::move(action));
    // The list alternates key and label; the default action is offered under its standard key with
    // the label "Vis".
    QStringList offered{kDefaultAction, QStringLiteral("Vis")};
    for (const NotificationAction& action : actions)
        offered << action.key << action.label;
    // Replaces-id 0 asks for a new notification, and an expiry of -1 leaves the timeout to the
    // server.
    call << appName << uint(0) << QStringLiteral("mail-message-new") << title << body << offered << hints
         << int(-1);
    // Asynchronous: a notification server that is slow or absent never holds up the program.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, actions = std::move(actions)](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                // Only a successful reply records the actions; after an error the id stays unknown
                // and any signal for it is ignored.
                if (!reply.isError())
                    m_sent[reply.value()] = actions;
                finished->deleteLater();
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString& actionKey)
{
    const auto sent = m_sent.find(id);
    // Ids this object never recorded, such as other applications' notifications on the same
    // interface, are ignored.
    if (sent == m_sent.end())
        return;
    if (actionKey == kDefaultAction) {
        if (OnDefaultAction)
            guarded(OnDefaultAction);
        return;
    }
    for (const NotificationAction& action : sent->second) {
        if (action.key == actionKey && action.run) {
            // A copy: the action may send a notification, and that may change what is kept here.
            const std::function<void()> run = action.run;
            guarded(run);
            return;
        }
    }
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    // The closing reason is not used; after this, actions for the id are ignored.
    m_sent.erase(id);
}
