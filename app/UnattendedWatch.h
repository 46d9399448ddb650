#pragma once

// The check kept going while nobody watches, across the machine's sleep and the network's changes: a
// sleep ends a running check or deletion at once, and a check follows the waking and the network's
// return (SleepWatch, NetworkWatch). Without logind or a network backend, nothing changes.

#include <QDBusConnection>

#include "check/CheckControl.h"
#include "desktop/NetworkWatch.h"
#include "desktop/SleepWatch.h"

class UnattendedWatch
{
public:
    // Listens to logind on `bus` (the system bus) and loads the network backend.
    explicit UnattendedWatch(CheckControl& check, const QDBusConnection& bus = QDBusConnection::systemBus());
    UnattendedWatch(const UnattendedWatch&) = delete;
    UnattendedWatch& operator=(const UnattendedWatch&) = delete;

    SleepWatch& sleep() { return m_sleep; }
    NetworkWatch& network() { return m_network; }

private:
    NetworkWatch m_network;
    SleepWatch m_sleep;
};
