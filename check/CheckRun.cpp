#include "check/CheckRun.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "check/CheckHelper.h"
#include "platform/core/TextCodec.h"

namespace
{
// The report's total, with one account's count added; it stops at the largest count.
void addToTotal(CheckRunReport& report, std::int32_t count)
{
    const std::int64_t sum = static_cast<std::int64_t>(report.total) + count;
    report.total =
        static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}
} // namespace

CheckRunReport CheckRun::run(const std::vector<AccountToCheck>& rows, bool timed,
                             const FailureWatch& failures)
{
    std::size_t next = 0;
    return run(
        [&]() -> std::optional<AccountToCheck> {
            if (next == rows.size())
                return std::nullopt;
            return rows[next++];
        },
        timed, failures);
}

CheckRunReport CheckRun::run(const RowSource& rows, bool timed, const FailureWatch& failures)
{
    Gathered ends;
    begin(rows, timed, failures, &ends);
    waitFor(&ends);
    // In row order, once a mailbox: the new mail is announced in the order of the list.
    std::stable_sort(ends.begin(), ends.end(), [](const AccountEnd& a, const AccountEnd& b) {
        return a.results.front().row < b.results.front().row;
    });
    CheckRunReport report;
    for (AccountEnd& end : ends) {
        for (AccountResult& result : end.results) {
            addToTotal(report, result.count);
            report.results.push_back(std::move(result));
        }
        for (ListedMessage& message : end.arrived)
            report.arrived.push_back(std::move(message));
    }
    std::stable_sort(report.results.begin(), report.results.end(),
                     [](const AccountResult& a, const AccountResult& b) { return a.row < b.row; });
    return report;
}

void CheckRun::start(const RowSource& rows, bool timed, const FailureWatch& failures)
{
    begin(rows, timed, failures, nullptr);
}

void CheckRun::begin(const RowSource& rows, bool timed, const FailureWatch& failures, Gathered* gathered)
{
    takeStored();
    const std::string program = checkhelper::program();
    if (program.empty())
        runHere(rows, timed, failures, gathered);
    else
        startInHelpers(program, rows, timed, failures, gathered);
}

void CheckRun::takeStored()
{
    // The listings that the program kept when it last ran count from the first check on.
    if (m_store && !m_storeTaken) {
        if (std::optional<StoredChecks> stored = m_store->takeStored()) {
            m_listings = std::move(stored->listings);
            // A log-in of this run (none is likely before its first check) is newer than a stored one.
            for (const auto& [key, last] : stored->pace.all())
                if (!m_pace.all().count(key))
                    m_pace.restore(key, last);
        }
        m_storeTaken = true;
    }
}

void CheckRun::watchEnded(const AccountKey& key, std::vector<AccountResult> results,
                          std::optional<AccountListing> listing)
{
    // The news is what the run's own last listing did not hold, whoever made that one: a message that
    // "Check post" announced is not announced again by the watch.
    endAccount(key, std::move(results), std::move(listing), std::nullopt, true, nullptr, true);
}

bool CheckRun::inThisProcess()
{
    return checkhelper::program().empty();
}

void CheckRun::runHere(const RowSource& rows, bool timed, const FailureWatch& failures, Gathered* gathered)
{
    // The mailboxes listed in this run: one named in two rows is kept and announced for the first.
    std::vector<AccountKey> listed;
    while (const std::optional<AccountToCheck> row = rows()) {
        if (onAccount)
            onAccount(*row);
        const LineSink show = [this, number = row->row](const ShownLine& line) {
            if (onLine)
                onLine(number, line);
        };
        const AccountKey key = accountKeyOf(*row, m_client);
        const bool again = std::find(listed.begin(), listed.end(), key) != listed.end();
        AccountCheckResult done;
        if (timed && m_pace.mustWait(key, m_wallClock())) {
            done = paced(*row, key, failures, show);
        } else {
            // A message that this account listed before, in this run or an earlier check, is not
            // fetched again.
            const AccountListing* earlier = m_listings.last(key);
            AccountCheck check(*row, earlier, m_mostListed, m_wallClock, show);
            // A listing stored by an earlier run is held against the sizes too, whatever it costs.
            check.setEarlierStored(earlier && !again && m_listings.stored(key));
            check.setListingBudget(m_listingBudget);
            done = check.run(m_client, m_atLogIn);
            if (done.loggedIn)
                notePace(*done.loggedIn);
        }
        if (again)
            done.listing.reset();
        else if (done.listing)
            listed.push_back(key);
        std::vector<AccountResult> results;
        results.push_back(std::move(done.result));
        endAccount(key, std::move(results), std::move(done.listing), std::nullopt, timed, gathered);
    }
}

void CheckRun::endAccount(const AccountKey& key, std::vector<AccountResult> results,
                          std::optional<AccountListing> listing,
                          std::optional<std::vector<std::size_t>> arrived, bool timed, Gathered* gathered,
                          bool watched)
{
    AccountEnd end;
    end.results = std::move(results);
    end.timed = timed;
    end.watched = watched;
    if (listing) {
        end.arrived = arrivedIn(key, *listing, arrived);
        m_listings.keep(key, std::move(*listing));
    }
    // The next start begins from these; a file that cannot be written only costs that start a refetch.
    if (listing || m_paceChanged)
        save();
    if (onEnded)
        onEnded(end);
    if (gathered)
        gathered->push_back(std::move(end));
}

std::vector<ListedMessage> CheckRun::arrivedIn(const AccountKey& key, const AccountListing& listing,
                                               const std::optional<std::vector<std::size_t>>& arrived) const
{
    std::vector<ListedMessage> fresh;
    // An account's first listing since start-up holds no news: it is the mailbox as it is. That holds
    // whatever its helper says.
    const AccountListing* before = m_listings.last(key);
    if (!before)
        return fresh;
    if (!arrived) {
        for (const ListedMessage* message : listing.newSince(*before))
            fresh.push_back(*message);
        return fresh;
    }
    // A helper's word is only on which of its own lines are news: the program counted their places.
    for (const std::size_t at : *arrived)
        fresh.push_back(listing.messages()[at]);
    return fresh;
}

void CheckRun::save()
{
    if (!m_store || !m_storeTaken)
        return;
    m_store->save(m_listings, m_pace);
    m_paceChanged = false;
}

void CheckRun::notePace(const LoggedIn& logIn)
{
    const auto entry = [this, &logIn]() -> std::optional<LoginPace::LastLogIn> {
        const auto it = m_pace.all().find(logIn.key);
        if (it == m_pace.all().end() || it->second.delaySeconds <= 0)
            return std::nullopt;
        return it->second;
    };
    const std::optional<LoginPace::LastLogIn> before = entry();
    m_pace.note(logIn);
    // Only a server that asks for a pause has it kept on disk.
    m_paceChanged = m_paceChanged || entry() != before;
}

void CheckRun::loggedIn(const LoggedIn& logIn)
{
    notePace(logIn);
    if (m_paceChanged)
        save();
}

AccountCheckResult CheckRun::paced(const AccountToCheck& row, const AccountKey& key,
                                   const FailureWatch& failures,
                                   const std::function<void(const ShownLine&)>& show)
{
    AccountCheckResult done;
    AccountResult& result = done.result;
    result.row = row.row;
    result.name = accountName(row);
    result.key = key;
    result.outcome = AccountResult::Outcome::Paced;
    const auto add = [&](QString text, ListLine line) {
        done.lines.push_back(ShownLine{std::move(text), std::move(line)});
        show(done.lines.back());
    };
    if (const AccountFailure* failed = failures.lastFailure(result.row, result.key)) {
        result.failure = *failed;
        add(fromAnsi(failureLine(result.name, *failed)), ListLine{});
        return done;
    }
    const AccountListing* last = m_listings.last(result.key);
    if (!last || last->messages().empty()) {
        add(fromAnsi(kNoMessagesLine), ListLine{});
        return done;
    }
    for (const ListedMessage& m : last->messages())
        add(QString::fromUtf8(m.fromText + "  " + m.subjectText), ListLine{m.identity});
    result.count = static_cast<std::int32_t>(
        std::min<std::size_t>(last->messages().size(), std::numeric_limits<std::int32_t>::max()));
    return done;
}
