#include "desktop/SleepWatch.h"

#include <fcntl.h>
#include <memory>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "platform/core/Application.h"

namespace
{
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

SleepWatch::SleepWatch(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    m_listening = m_bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                                SLOT(prepareForSleep(bool)));
    if (m_listening)
        takeLock();
}

SleepWatch::~SleepWatch()
{
    if (m_listening)
        m_bus.disconnect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this,
                         SLOT(prepareForSleep(bool)));
}

void SleepWatch::takeLock()
{
    if (m_asking || m_lock.held())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Brevkig")
         << QStringLiteral("Afbryder et igangv\u00e6rende postcheck") << QStringLiteral("delay");
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // Refused, or no logind: the announcement may then come after waking, and is acted on then.
        if (reply.isError() || !reply.value().isValid())
            return;
        // The descriptor of the reply is closed with it: the lock keeps a copy of its own.
        InhibitorLock lock(::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0));
        // Granted after the announcement of sleep: holding it now would only hold up the sleep.
        if (!m_sleeping)
            m_lock = std::move(lock);
    });
}

void SleepWatch::prepareForSleep(bool start)
{
    guarded([&] {
        if (start) {
            m_sleeping = true;
            // The lock goes when the program has acted, or with the last copy of `acted`.
            auto held = std::make_shared<InhibitorLock>(std::move(m_lock));
            if (OnSleep)
                OnSleep([held] { held->release(); });
            return;
        }
        m_sleeping = false;
        takeLock();
        if (OnWake)
            OnWake();
    });
}
