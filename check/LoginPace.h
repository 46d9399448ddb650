#pragma once

// The pace of log-ins that servers ask for (LOGIN-DELAY in CAPA, RFC 2449): when each account last
// logged in, or was refused with [LOGIN-DELAY], and how long its server asked to wait before the next
// log-in. The times are the wall clock's, as the pace is kept on disk with the listings
// (ListingsFormat.h): a server's pause goes on while the program is not running.

#include <chrono>
#include <cstdint>
#include <map>

#include "check/Listings.h"

// A log-in that counts for the server's pace: one that the server let through, or one that it refused
// with [LOGIN-DELAY]. When, and the pace its server's CAPA asked for (LOGIN-DELAY, 0: none).
struct LoggedIn
{
    AccountKey key;
    std::chrono::system_clock::time_point at;
    std::int32_t delaySeconds = 0;
    // The delay is the answer of a CAPA after the log-in; otherwise the provisional one from before it.
    bool afterLogIn = false;
    // The server refused the log-in with [LOGIN-DELAY]: its pause has begun again.
    bool refused = false;
};

class LoginPace
{
public:
    using Clock = std::chrono::system_clock;

    // What is kept of an account: its last log-in (or refusal) and the delay that counts from it.
    struct LastLogIn
    {
        Clock::time_point at;
        std::int32_t delaySeconds = 0;
        // The delay came from a CAPA after a log-in, and outweighs a provisional one.
        bool afterLogIn = false;
        bool operator==(const LastLogIn&) const = default;
    };

    // The account logged in at `at`; its server's latest CAPA asked for `delaySeconds` (0: none).
    void loggedIn(const AccountKey& account, Clock::time_point at, std::int32_t delaySeconds,
                  bool afterLogIn = false);
    // A log-in let through, or refused with [LOGIN-DELAY]. A refusal counts from `at` with the delay
    // that a CAPA after an earlier log-in told, or else this connection's provisional one, or else the
    // one kept (none: the refusal sets no pace).
    void note(const LoggedIn& logIn);
    // Whether a log-in at `now` would come sooner than the server asked. A clock set back by more than
    // the delay since the last log-in lets the log-in go: the pause cannot be told then.
    bool mustWait(const AccountKey& account, Clock::time_point now) const;

    // Every account's last log-in, for the listings file; restore puts one back when it is read.
    const std::map<AccountKey, LastLogIn>& all() const { return m_last; }
    void restore(const AccountKey& account, const LastLogIn& last) { m_last[account] = last; }
    bool operator==(const LoginPace&) const = default;

private:
    std::map<AccountKey, LastLogIn> m_last;
};
