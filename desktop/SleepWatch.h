#pragma once

// The machine's sleep as logind announces it on the system bus (PrepareForSleep on
// org.freedesktop.login1.Manager). To act before the machine sleeps, the watch holds a delay lock
// (Inhibit "sleep", mode "delay") while the program runs, lets it go once the program has acted on the
// announcement, and takes a new one on waking. Without a system bus or logind nothing is announced and
// nothing fails. When the lock was refused the announcement may only be handled after waking, just
// before the waking's own; both are then acted on in that order.

#include <functional>

#include <QDBusConnection>
#include <QObject>

#include "desktop/InhibitorLock.h"

class SleepWatch : public QObject
{
    Q_OBJECT
public:
    explicit SleepWatch(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SleepWatch() override;

    // The machine is going to sleep. `acted` is to be called once the program has done what it must
    // before (from the event loop or later); the lock goes then, or when `acted` is dropped uncalled.
    std::function<void(std::function<void()> acted)> OnSleep;
    // The machine has woken.
    std::function<void()> OnWake;

    // The bus carries logind's announcements to the watch.
    bool listening() const { return m_listening; }
    bool holdsLock() const { return m_lock.held(); }

private slots:
    void prepareForSleep(bool start);

private:
    void takeLock();

    QDBusConnection m_bus;
    bool m_listening = false;
    bool m_sleeping = false;
    bool m_asking = false; // an Inhibit call is under way
    InhibitorLock m_lock;
};
