#pragma once

// The pace of log-ins that servers ask for (LOGIN-DELAY in CAPA, RFC 2449): when each account last
// logged in, and how long its server asked to wait before the next log-in.

#include <chrono>
#include <cstdint>
#include <map>

#include "check/Listings.h"

class LoginPace
{
public:
    using Clock = std::chrono::steady_clock;

    // The account logged in at `at`; its server's latest CAPA asked for `delaySeconds` (0: none).
    void loggedIn(const AccountKey& account, Clock::time_point at, std::int32_t delaySeconds);
    // Whether a log-in at `now` would come sooner than the server asked.
    bool mustWait(const AccountKey& account, Clock::time_point now) const;

private:
    struct LastLogIn
    {
        Clock::time_point at;
        std::int32_t delaySeconds = 0;
    };
    std::map<AccountKey, LastLogIn> m_last;
};
