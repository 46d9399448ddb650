#include "tests/support/keyring/BusMonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "tests/support/common/Eventually.h"

BusMonitor::~BusMonitor()
{
    if (m_monitor.state() == QProcess::NotRunning)
        return;
    m_monitor.terminate();
    if (!m_monitor.waitForFinished(5000)) {
        m_monitor.kill();
        m_monitor.waitForFinished();
    }
}

bool BusMonitor::start(std::string& why)
{
    m_monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Unbuffered, so that a message is in the pipe as soon as the monitor has it.
    m_monitor.start(QStringLiteral("stdbuf"), {QStringLiteral("-o0"), QStringLiteral("dbus-monitor"),
                                               QStringLiteral("--session"), QStringLiteral("--binary")});
    if (!m_monitor.waitForStarted()) {
        why = "dbus-monitor cannot be started";
        return false;
    }
    if (!mark()) {
        why = "dbus-monitor does not see the session bus";
        return false;
    }
    return true;
}

bool BusMonitor::mark()
{
    const QString marker = QStringLiteral("brevkig-monitor-mark-%1").arg(++m_marks);
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/dk/brevkig/Test"), QStringLiteral("dk.brevkig.Test"), QStringLiteral("Mark"));
    signal << marker;
    // The wire format ends a string with a NUL: mark 1 is not found in mark 10.
    const QByteArray wire = marker.toUtf8() + '\0';
    // Sent until seen: the first ones may go out before the monitor has become one.
    return eventually([&] {
        m_seen += m_monitor.readAllStandardOutput();
        if (m_seen.contains(wire))
            return true;
        QDBusConnection::sessionBus().send(signal);
        return false;
    });
}

std::optional<QByteArray> BusMonitor::seen()
{
    if (!mark())
        return std::nullopt;
    return m_seen;
}
