/*
 * Follows whether a StatusNotifierWatcher on the session bus reports a registered host. The
 * constructor asks once, synchronously, to get the starting answer. After that it listens for the
 * watcher's name changing owner and for its host-registered signal, and each of these asks again
 * asynchronously. hostAppeared fires only when the answer turns from no to yes.
 */
#include "platform/widgets/StatusNotifierWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace
{
const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

QDBusMessage hostQuestion()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    return get;
}

bool saysYes(const QDBusPendingReply<QDBusVariant>& reply)
{
    // A failed call, such as one to a name nobody owns, counts as no host.
    return !reply.isError() && reply.value().variant().toBool();
}
} // namespace

StatusNotifierWatch::StatusNotifierWatch(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus nothing is watched, and hostAppeared never fires.
    if (!bus.isConnected())
        return;
    auto* names = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierWatch::watcherChanged);
    // A watcher that is there already may get its host later.
    bus.connect(kService, kPath, kInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
                SLOT(watcherChanged()));
    // A host already there at construction becomes the starting answer, so it is not announced.
    m_announced = hostRegistered();
}

bool StatusNotifierWatch::hostRegistered() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no watcher on the bus the answer is no, and no call is made.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kService))
        return false;
    return saysYes(QDBusPendingReply<QDBusVariant>(bus.call(hostQuestion())));
}

void StatusNotifierWatch::watcherChanged()
{
    askAsync();
}

void StatusNotifierWatch::askAsync()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Asynchronous: a watcher that has just taken its name may not answer at once, and the program goes on.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(hostQuestion()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        // Deleted later, because it is still emitting this signal.
        finished->deleteLater();
        const bool host = saysYes(*finished);
        if (host && !m_announced)
            Q_EMIT hostAppeared();
        // A watcher that has left answers no, which resets the answer; its return with a host is
        // then announced again.
        m_announced = host;
    });
}
