/*
 * Keeps one entry per failing row, sorted by row. record rebuilds each checked row's entry from
 * its result, carrying over the streak's start and the announced texts while the row names the
 * same account; keepRows prunes, and the queries only read.
 */
#include "check/FailureWatch.h"

#include <algorithm>
#include <optional>

const FailureWatch::Failing* FailureWatch::find(int row, const AccountKey& key) const
{
    for (const Failing& f : m_failing)
        if (f.row == row && f.key == key)
            return &f;
    return nullptr;
}

std::vector<std::string> FailureWatch::record(const std::vector<AccountResult>& results,
                                              Clock::time_point now, bool seenInBox)
{
    std::vector<std::string> announce;
    for (const AccountResult& result : results) {
        std::optional<Failing> before;
        // Copied before erasing; a row that now names another account finds nothing and starts
        // afresh.
        if (const Failing* found = find(result.row, result.key))
            before = *found;
        // The row's last check is this one, whatever account it named before.
        std::erase_if(m_failing, [&](const Failing& f) { return f.row == result.row; });
        if (result.outcome == AccountResult::Outcome::Listed)
            continue; // recovered, or never failed: the list and the icon tell
        // Paced or without a failure: the old entry comes back unchanged, keeping its since.
        if (result.outcome == AccountResult::Outcome::Paced || !result.failure) {
            if (before)
                m_failing.push_back(std::move(*before));
            continue;
        }
        Failing f = before ? std::move(*before) : Failing{result.row, result.key, {}, {}, now, {}};
        f.name = result.name;
        f.failure = *result.failure;
        const std::string text = f.failure.text();
        if (!f.announced.count(text)) {
            if (seenInBox) {
                f.announced.insert(text);
            } else if (f.failure.urgency == FailureUrgency::AtOnce || now - f.since >= kPatience) {
                f.announced.insert(text);
                announce.push_back(failureLine(f.name, f.failure));
            }
        }
        m_failing.push_back(std::move(f));
    }
    // Pushed entries land at the end, so the row order that tipLines relies on is restored here.
    std::stable_sort(m_failing.begin(), m_failing.end(),
                     [](const Failing& a, const Failing& b) { return a.row < b.row; });
    return announce;
}

void FailureWatch::keepRows(const std::vector<int>& rows)
{
    std::erase_if(m_failing,
                  [&](const Failing& f) { return std::find(rows.begin(), rows.end(), f.row) == rows.end(); });
}

std::vector<std::string> FailureWatch::tipLines() const
{
    std::vector<std::string> lines;
    for (const Failing& f : m_failing) {
        // Entries are in row order, so the lowest rows are the ones named.
        if (lines.size() == kMostTipLines)
            break;
        lines.push_back(failureSummary(f.name, f.failure));
    }
    return lines;
}

const AccountFailure* FailureWatch::lastFailure(int row, const AccountKey& key) const
{
    const Failing* f = find(row, key);
    return f ? &f->failure : nullptr;
}

bool FailureWatch::anyFailingOnConnection() const
{
    for (const Failing& f : m_failing)
        if (f.failure.onConnection())
            return true;
    return false;
}
