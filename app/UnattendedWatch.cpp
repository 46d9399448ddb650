#include "app/UnattendedWatch.h"

UnattendedWatch::UnattendedWatch(CheckControl& check, const QDBusConnection& bus)
    : m_network(check), m_sleep(bus)
{
    m_sleep.OnSleep = [this, &check](std::function<void()> acted) {
        m_network.sleeping();
        check.BreakOffMailWork(std::move(acted));
    };
    m_sleep.OnWake = [this] { m_network.woke(); };
}
