#pragma once

// One IMAP account kept in view on a connection of its own (a watch's work, in its helper): it logs in
// and lists as the account's check does (AccountCheck's IMAP steps, so the same log-in, the summary
// cache and the budget hold), then waits in IDLE (RFC 2177); when the server tells of a change, or the
// longest IDLE has passed, it leaves IDLE, lists the unread again (fetching only the headers it does
// not hold) and tells the account's state where it changed, and the first one after every connection.
// A connection that fails is told as the account's failure (the same one once) and made again after a
// back-off (WatchRetry). It changes nothing on the server: INBOX is examined, never selected.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "check/AccountCheck.h"
#include "check/CheckProtocol.h"
#include "pop3/NMpop3.h"

class ImapWatch
{
public:
    struct Times
    {
        // The longest IDLE (at most 29 minutes).
        std::chrono::milliseconds idle{std::chrono::minutes{10}};
        std::chrono::milliseconds retryFirst{std::chrono::seconds{2}};
        std::chrono::milliseconds retryMost{std::chrono::minutes{5}};
    };
    struct Events
    {
        // The account's new state: its lines (a message's with the message), and the count.
        std::function<void(const std::vector<checkprotocol::Line>& lines, std::int32_t count)> listed;
        std::function<void(const AccountFailure& failure)> failed;
    };

    // settings: the deadlines and the certificate rule of the client (its UnaskedCertificateFailure
    // should be set: a watch asks nobody). earlier: the account's last listing (none: the first).
    ImapWatch(AccountToCheck account, std::shared_ptr<const AccountListing> earlier, std::int32_t mostListed,
              std::size_t listingBudget, const TNMPOP3& settings, Times times, Events events);

    // Watches until the process closes (true), or returns false at once where the server does not list
    // IDLE, having told nothing. Raises what the events raise.
    bool run();

private:
    AccountToCheck m_account;
    std::shared_ptr<const AccountListing> m_earlier;
    std::int32_t m_mostListed;
    std::size_t m_listingBudget;
    const TNMPOP3& m_settings;
    Times m_times;
    Events m_events;
};
