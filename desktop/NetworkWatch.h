#pragma once

// The network as the platform's own service reports it (Qt's default network backend: NetworkManager
// on Linux), and the checks that waking and the network's return call for (CheckTriggers), carried out
// on the check. Without a backend the network counts as Unknown and never changes: a check then comes
// kWakeDelay after waking, and nothing else changes.

#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

#include "check/CheckControl.h"
#include "check/CheckTriggers.h"

class NetworkWatch : public QObject
{
public:
    using Clock = CheckTriggers::Clock;

    // Loads the default backend, the one that follows the network's own service. Never one chosen by
    // features: such a backend may follow the machine's routes, and call a network without a way to
    // the internet online.
    explicit NetworkWatch(CheckControl& check, QObject* parent = nullptr);

    void woke();
    void sleeping();

    bool hasBackend() const { return m_backend; }
    Reachability reachability() const { return m_triggers.reachability(); }

    // Where the time of the network's return is taken from, and how long the check waits after waking
    // without a word from the network; tests set their own.
    void setClock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }
    void setWakeDelay(std::chrono::milliseconds delay) { m_delay.setInterval(delay); }
    std::chrono::milliseconds wakeDelay() const { return m_delay.intervalAsDuration(); }

private:
    void changed(Reachability reachability);
    void act(CheckTriggers::Action action);

    CheckControl& m_check;
    bool m_backend = false;
    CheckTriggers m_triggers;
    QTimer m_delay;
    std::function<Clock::time_point()> m_clock = [] { return Clock::now(); };
};
