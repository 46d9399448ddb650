#include "check/LoginPace.h"

void LoginPace::loggedIn(const AccountKey& account, Clock::time_point at, std::int32_t delaySeconds)
{
    m_last[account] = LastLogIn{at, delaySeconds};
}

bool LoginPace::mustWait(const AccountKey& account, Clock::time_point now) const
{
    const auto it = m_last.find(account);
    if (it == m_last.end() || it->second.delaySeconds <= 0)
        return false;
    return now - it->second.at < std::chrono::seconds(it->second.delaySeconds);
}
