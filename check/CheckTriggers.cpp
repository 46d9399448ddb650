/*
 * Turns the events into actions, keeping in m_waiting a waking's check not yet run and in
 * m_lastReturnCheck when the network's return last set one off.
 */
#include "check/CheckTriggers.h"

CheckTriggers::Action CheckTriggers::woke(bool timerOn)
{
    // A new waking replaces any wait left from an earlier one.
    m_waiting = Waiting::Nothing;
    return timerOn ? waitForWakingCheck() : Action::None;
}

CheckTriggers::Action CheckTriggers::waitForWakingCheck()
{
    switch (m_reachability) {
    case Reachability::Online:
        m_waiting = Waiting::Nothing;
        return Action::CheckNow;
    case Reachability::Unknown:
        m_waiting = Waiting::ForDelay;
        return Action::CheckAfterDelay;
    case Reachability::Offline:
        m_waiting = Waiting::ForOnline;
        return Action::None;
    }
    return Action::None;
}

void CheckTriggers::sleeping()
{
    m_waiting = Waiting::Nothing;
}

CheckTriggers::Action CheckTriggers::changed(Reachability reachability, bool timerOn,
                                             bool lastCheckFailedOnConnection, Clock::time_point now)
{
    if (reachability == m_reachability)
        return Action::None;
    m_reachability = reachability;
    // A pending waking check takes this change instead of the return rule.
    if (m_waiting != Waiting::Nothing) {
        if (!timerOn) {
            m_waiting = Waiting::Nothing;
            return Action::None;
        }
        const Action action = waitForWakingCheck();
        // The one check of this change: it is the waking's and the return's both.
        if (action == Action::CheckNow)
            m_lastReturnCheck = now;
        return action;
    }
    if (reachability != Reachability::Online || !timerOn || !lastCheckFailedOnConnection)
        return Action::None;
    // Example: a return check at 0 s, then another return at 7 s gives None without moving the
    // stamp; a return at 12 s checks.
    if (m_lastReturnCheck && now - *m_lastReturnCheck < kLeastBetweenReturns)
        return Action::None;
    m_lastReturnCheck = now;
    return Action::CheckNow;
}

CheckTriggers::Action CheckTriggers::delayPassed(bool timerOn)
{
    // A delay that ends after the wait was dropped or met, say by going online, does nothing.
    if (m_waiting != Waiting::ForDelay)
        return Action::None;
    m_waiting = Waiting::Nothing;
    return timerOn ? Action::CheckNow : Action::None;
}
