#include "check/CheckRun.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "check/CheckHelper.h"
#include "platform/core/TextCodec.h"

namespace
{
template <class RunListings> const AccountListing* visited(const RunListings& listings, const AccountKey& key)
{
    for (const auto& run : listings)
        if (run.key == key)
            return &run.listing;
    return nullptr;
}
} // namespace

CheckRun::CheckRun(TNMPOP3& client, LogInSlot& atLogIn, ListingsStore* store)
    : m_client(client), m_atLogIn(atLogIn), m_store(store)
{
    m_reaper.setInterval(20);
    QObject::connect(&m_reaper, &QTimer::timeout, [this] { reapLeaving(); });
}

void CheckRun::reapLeaving()
{
    std::erase_if(m_leaving, [](const std::unique_ptr<HelperProcess>& helper) { return helper->ended(); });
    if (m_leaving.empty())
        m_reaper.stop();
    else if (!m_reaper.isActive())
        m_reaper.start();
}

CheckRun::~CheckRun() = default;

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
    reapLeaving();
    const std::string program = checkhelper::program();
    return program.empty() ? runHere(rows, timed, failures) : runInHelpers(program, rows, timed, failures);
}

CheckRunReport CheckRun::runHere(const RowSource& rows, bool timed, const FailureWatch& failures)
{
    CheckRunReport report;
    std::size_t shown = 0;
    const LineSink show = [this, &shown](const ShownLine& line) {
        if (onLine)
            onLine(shown, line);
        ++shown;
    };
    // The listings of this run, in the order the accounts were visited (an account named in two rows
    // counts once: the first listing stands for both).
    RunListings listings;
    while (const std::optional<AccountToCheck> row = rows()) {
        if (onAccount)
            onAccount(*row);
        const AccountKey key = accountKeyOf(*row, m_client);
        AccountCheckResult done;
        if (timed && m_pace.mustWait(key, m_wallClock())) {
            done = paced(*row, key, failures, show);
        } else {
            // A message that this account listed before, in this run or an earlier check, is not
            // fetched again.
            const AccountListing* earlier = visited(listings, key);
            if (!earlier)
                earlier = m_listings.last(key);
            AccountCheck check(*row, earlier, m_mostListed, m_wallClock, show);
            // A listing stored by an earlier run is held against the sizes too, whatever it costs.
            check.setEarlierStored(earlier && !visited(listings, key) && m_listings.stored(key));
            done = check.run(m_client, m_atLogIn);
            if (done.loggedIn)
                notePace(*done.loggedIn);
            if (done.listing && !visited(listings, key))
                listings.push_back(RunListing{key, std::move(*done.listing), std::nullopt});
        }
        addToTotal(report, done.result.count);
        report.results.push_back(std::move(done.result));
    }
    keepAndSave(listings, report);
    return report;
}

void CheckRun::addToTotal(CheckRunReport& report, std::int32_t count)
{
    const std::int64_t sum = static_cast<std::int64_t>(report.total) + count;
    report.total =
        static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

void CheckRun::keepAndSave(RunListings& listings, CheckRunReport& report)
{
    const bool listed = !listings.empty();
    report.arrived = keep(listings);
    // The next start begins from these; a file that cannot be written only costs that start a refetch.
    if (listed || m_paceChanged)
        save();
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

std::vector<ListedMessage> CheckRun::arrivedIn(const RunListing& run) const
{
    std::vector<ListedMessage> arrived;
    // An account's first listing since start-up holds no news: it is the mailbox as it is. That holds
    // whatever its helper says.
    const AccountListing* before = m_listings.last(run.key);
    if (!before)
        return arrived;
    if (!run.arrived) {
        for (const ListedMessage* fresh : run.listing.newSince(*before))
            arrived.push_back(*fresh);
        return arrived;
    }
    // A helper's word is only on which of its own lines are news: the program counted their places.
    for (const std::size_t at : *run.arrived)
        arrived.push_back(run.listing.messages()[at]);
    return arrived;
}

std::vector<ListedMessage> CheckRun::keep(RunListings& listings)
{
    std::vector<ListedMessage> arrived;
    for (const RunListing& run : listings) {
        std::vector<ListedMessage> fresh = arrivedIn(run);
        arrived.insert(arrived.end(), std::make_move_iterator(fresh.begin()),
                       std::make_move_iterator(fresh.end()));
    }
    for (RunListing& run : listings)
        m_listings.keep(run.key, std::move(run.listing));
    return arrived;
}
