/*
 * Keeps each account's last log-in time and the delay its server asked for. note folds a refusal
 * into what is kept without losing a firmer delay, and mustWait measures the gap from the kept
 * time in both directions.
 */
#include "check/LoginPace.h"

void LoginPace::loggedIn(const AccountKey& account, Clock::time_point at, std::int32_t delaySeconds,
                         bool afterLogIn)
{
    m_last[account] = LastLogIn{at, delaySeconds, afterLogIn};
}

void LoginPace::note(const LoggedIn& logIn)
{
    if (!logIn.refused) {
        loggedIn(logIn.key, logIn.at, logIn.delaySeconds, logIn.afterLogIn);
        return;
    }
    // A refusal for an account with no entry yet makes one with delay 0, so the refusal alone sets
    // no pace.
    LastLogIn& last = m_last[logIn.key];
    last.at = logIn.at;
    // A refused log-in hears only the CAPA before it, which may be lower than the user's own delay.
    if (last.afterLogIn && last.delaySeconds > 0)
        return;
    // A provisional delay from this connection replaces the kept one; with 0 here the old delay
    // stays but now counts from the refusal.
    if (logIn.delaySeconds > 0)
        last = LastLogIn{logIn.at, logIn.delaySeconds, false};
}

bool LoginPace::mustWait(const AccountKey& account, Clock::time_point now) const
{
    const auto it = m_last.find(account);
    if (it == m_last.end() || it->second.delaySeconds <= 0)
        return false;
    const auto delay = std::chrono::seconds(it->second.delaySeconds);
    const auto since = now - it->second.at;
    // Example: delay 60s, last log-in at 12:00:00. At 12:00:30, since is 30s, so it waits. At
    // 11:58:00, since is -120s, below -60s, so it goes.
    return since < delay && since > -delay;
}
