#include "check/CheckRun.h"

#include <algorithm>
#include <limits>

#include "check/CheckHelper.h"
#include "platform/core/TextCodec.h"

namespace
{
const AccountListing* visited(const std::vector<std::pair<AccountKey, AccountListing>>& listings,
                              const AccountKey& key)
{
    for (const auto& [account, listing] : listings)
        if (account == key)
            return &listing;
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
    if (m_store)
        if (std::optional<ListingRecord> stored = m_store->takeStored())
            m_listings = std::move(*stored);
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
        if (timed && m_pace.mustWait(key, m_clock())) {
            done = paced(*row, key, failures, show);
        } else {
            // A message that this account listed before, in this run or an earlier check, is not
            // fetched again.
            const AccountListing* earlier = visited(listings, key);
            if (!earlier)
                earlier = m_listings.last(key);
            AccountCheck check(*row, earlier, m_mostListed, m_clock, show);
            // A listing stored by an earlier run is held against the sizes too, whatever it costs.
            check.setEarlierStored(earlier && !visited(listings, key) && m_listings.stored(key));
            check.setListingBudget(m_listingBudget);
            done = check.run(m_client, m_atLogIn);
            if (done.loggedIn)
                loggedIn(*done.loggedIn);
            if (done.listing && !visited(listings, key))
                listings.emplace_back(key, std::move(*done.listing));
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
    if (m_store && listed)
        m_store->save(m_listings);
}

void CheckRun::loggedIn(const LoggedIn& logIn)
{
    m_pace.loggedIn(logIn.key, logIn.at, logIn.delaySeconds);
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

std::vector<ListedMessage> CheckRun::keep(RunListings& listings)
{
    std::vector<ListedMessage> arrived;
    for (const auto& [account, listing] : listings) {
        // An account's first listing since start-up holds no news: it is the mailbox as it is.
        if (const AccountListing* before = m_listings.last(account))
            for (const ListedMessage* fresh : listing.newSince(*before))
                arrived.push_back(*fresh);
    }
    for (auto& [account, listing] : listings)
        m_listings.keep(account, std::move(listing));
    return arrived;
}
