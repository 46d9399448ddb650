/*
 * Maps the platform network backend's reachability onto three states and feeds it, together with
 * waking and sleeping, to CheckTriggers. The triggers decide on an Action, and act carries it out
 * on the CheckControl. The one-shot m_delay timer is shared by every path: waking may start it,
 * and an immediate check or going to sleep stops it.
 */
#include "desktop/NetworkWatch.h"

#include <QNetworkInformation>

#include "platform/core/Application.h"

namespace
{
Reachability fromQt(QNetworkInformation::Reachability reachability)
{
    // Local and Site reach no internet, so they count as Offline like Disconnected.
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
        return Reachability::Online;
    case QNetworkInformation::Reachability::Unknown:
        return Reachability::Unknown;
    case QNetworkInformation::Reachability::Disconnected:
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
        return Reachability::Offline;
    }
    // This is reached only for a value outside the listed enumerators.
    return Reachability::Unknown;
}

bool loadBackend()
{
    // A backend counts only if it both loads and yields an instance, because the instance is
    // dereferenced in the constructor.
    return QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance();
}
} // namespace

NetworkWatch::NetworkWatch(CheckControl& check, QObject* parent)
    : QObject(parent), m_check(check), m_backend(loadBackend()),
      m_triggers(m_backend ? fromQt(QNetworkInformation::instance()->reachability()) : Reachability::Unknown)
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(CheckTriggers::kWakeDelay);
    connect(&m_delay, &QTimer::timeout, this,
            [this] { guarded([this] { act(m_triggers.delayPassed(m_check.TimerOn())); }); });
    if (m_backend)
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability r) { guarded([&] { changed(fromQt(r)); }); });
}

void NetworkWatch::woke()
{
    act(m_triggers.woke(m_check.TimerOn()));
}

void NetworkWatch::sleeping()
{
    // This stops a pending wake-delay check, so that it cannot fire across the sleep.
    m_delay.stop();
    m_triggers.sleeping();
}

void NetworkWatch::changed(Reachability reachability)
{
    // A watch waiting out its back-off connects again at once.
    if (reachability == Reachability::Online)
        m_check.RestartWatches();
    act(m_triggers.changed(reachability, m_check.TimerOn(), m_check.LastCheckFailedOnConnection(),
                           m_clock()));
}

void NetworkWatch::act(CheckTriggers::Action action)
{
    switch (action) {
    case CheckTriggers::Action::None:
        return;
    case CheckTriggers::Action::CheckNow:
        // This cancels any pending wake delay, so that the immediate check is not followed by a
        // second delayed one.
        m_delay.stop();
        m_check.TimedCheckNow();
        return;
    case CheckTriggers::Action::CheckAfterDelay:
        m_delay.start();
        return;
    }
}
