#include "check/FailureWatch.h"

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
    std::vector<Failing> failing;
    for (const AccountResult& result : results) {
        const Failing* before = find(result.row, result.key);
        if (result.outcome == AccountResult::Outcome::Listed)
            continue; // recovered, or never failed: the list and the icon tell
        if (result.outcome == AccountResult::Outcome::Paced || !result.failure) {
            if (before)
                failing.push_back(*before);
            continue;
        }
        Failing f = before ? *before : Failing{result.row, result.key, {}, {}, now, {}};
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
        failing.push_back(std::move(f));
    }
    m_failing = std::move(failing);
    return announce;
}

std::vector<std::string> FailureWatch::tipLines() const
{
    std::vector<std::string> lines;
    for (const Failing& f : m_failing) {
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
