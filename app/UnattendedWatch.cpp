#include "app/UnattendedWatch.h"

UnattendedWatch::UnattendedWatch(CheckControl& check, const QDBusConnection& bus)
    : m_network(check), m_sleep(bus)
{
    m_sleep.OnSleep = [this, &check](std::function<void()> acted) {
        m_network.sleeping();
        // A connection held across the sleep would be dead on waking.
        check.StopWatches();
        check.BreakOffMailWork(std::move(acted));
    };
    m_sleep.OnWake = [this, &check] {
        // A check that began while the machine went to sleep (a tick after the lock went) waits on a
        // connection that the sleep has killed: it ends, and the waking's own check comes after it.
        check.BreakOffMailWork({});
        check.RestartWatches();
        m_network.woke();
    };
}
