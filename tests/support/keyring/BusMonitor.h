#pragma once

#include <optional>
#include <string>

#include <QByteArray>
#include <QProcess>

// Everything that crosses the test's (private) session bus, as another client of the same user sees it
// with dbus-monitor (the bus's configuration lets it monitor), in D-Bus's wire format: a secret sent in
// clear shows in it byte for byte. Stopped by its pid.
class BusMonitor
{
public:
    BusMonitor() = default;
    ~BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    // Starts it and waits until it sees the bus; false (with why) when it cannot.
    bool start(std::string& why);
    // All it has seen since it started, up to a mark sent now, so that what was sent before is in it;
    // nullopt when the mark is not seen.
    std::optional<QByteArray> seen();

private:
    bool mark();

    QProcess m_monitor;
    QByteArray m_seen;
    int m_marks = 0;
};
