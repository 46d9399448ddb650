#pragma once

// The accounts that failed at their last check, kept from check to check: what the icon and its
// tooltip show, and when a failure is announced. A failure that wants the user is announced at once; one
// that may pass, once the account has failed for kPatience in a row; each text once while the account
// keeps failing, and nothing when it recovers.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "check/AccountResult.h"

class FailureWatch
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kPatience{10};
    // The tooltip names at most this many failing accounts.
    static constexpr std::size_t kMostTipLines = 10;

    // Takes the results of the rows of a check (row order) that ended at `now`; the other rows stay as
    // they were. Returns the notification bodies to send, in row order. With `seenInBox` the user
    // started the check and is shown its failures in a box: they count as announced. A paced account is
    // kept as it was.
    std::vector<std::string> record(const std::vector<AccountResult>& results, Clock::time_point now,
                                    bool seenInBox);
    // The rows that are no longer checked are forgotten: all but these.
    void keepRows(const std::vector<int>& rows);

    bool anyFailing() const { return !m_failing.empty(); }
    // Some account failed on the connection at its last check (AccountFailure::onConnection).
    bool anyFailingOnConnection() const;
    // "NAME: TEXT" per failing account, in row order, at most kMostTipLines.
    std::vector<std::string> tipLines() const;
    // The failure of this row's account at its last check, or nullptr.
    const AccountFailure* lastFailure(int row, const AccountKey& key) const;

private:
    struct Failing
    {
        int row = 0;
        AccountKey key;
        std::string name;
        AccountFailure failure;
        Clock::time_point since;
        std::set<std::string> announced;
    };
    const Failing* find(int row, const AccountKey& key) const;

    std::vector<Failing> m_failing;
};
