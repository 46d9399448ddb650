#pragma once

// A check of the included accounts, each in a helper process of its own, all at once (or, without a
// helper program, one after another in the program's process), with the memory that lasts from check to
// check: each account's last complete listing (for the summary cache and the news) and the
// pace of log-ins its server asked for. Each account is an AccountCheck of its own, given that account's
// earlier listing: from this run where a mailbox is named in two rows, otherwise from the last check.
// With a store, the listings of the program's last run count from the first check on, and the record
// is saved after every check that listed an account. It touches no window: what to show comes out through
// callbacks and as data. A mailbox named in two rows is checked once, and shows for both.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QTimer>

#include "check/AccountCheck.h"
#include "check/AccountResult.h"
#include "check/FailureWatch.h"
#include "check/HelperProcess.h"
#include "check/Listings.h"
#include "check/ListingsStore.h"
#include "check/LogInSlot.h"
#include "check/LoginPace.h"
#include "check/MailboxWalk.h"
#include "pop3/NMpop3.h"

struct CheckRunReport
{
    // One per row checked, in row order.
    std::vector<AccountResult> results;
    // The messages waiting in all accounts; it stops at the largest count rather than wrap around.
    std::int32_t total = 0;
    // The messages that the accounts' listings hold and their last ones did not, in row order: the new
    // mail to announce. An account's first listing holds none.
    std::vector<ListedMessage> arrived;
};

class CheckRun
{
public:
    using Clock = std::chrono::steady_clock;
    // The next included row, read when its turn comes (the table may be edited while a check runs), or
    // nothing at the end.
    using RowSource = std::function<std::optional<AccountToCheck>()>;

    // The client's OnConnect must fire the slot. store: where the listings are kept between runs (none:
    // they last as long as the run); it must outlive the run.
    // The client's deadlines (TimeOut, ConnectTimeOut, ReadLnTimeOut), its UnaskedCertificateFailure
    // and its OnCertificateQuestion hold for the helpers' checks too.
    CheckRun(TNMPOP3& client, LogInSlot& atLogIn, ListingsStore* store = nullptr);
    ~CheckRun();
    CheckRun(const CheckRun&) = delete;
    CheckRun& operator=(const CheckRun&) = delete;

    // Called with the row whose account is being checked: the first one that is not done.
    std::function<void(const AccountToCheck&)> onAccount;
    // Called with each line to show as it comes, and where it goes among the lines shown so far: an
    // account's lines stand after those of the rows before it, whichever account is done first.
    std::function<void(std::size_t at, const ShownLine&)> onLine;

    // Checks the rows, all read at the start (one after another: each read at its turn, so that the table
    // may be edited while a check runs). A timed check skips an account whose server asked for a pause that
    // has not passed, and shows its last check's lines again (its failure, from failures, or its last
    // listing). The listings of the accounts that were listed become their last ones, and are saved to the
    // store. Raises what a check raises while the program closes; nothing is kept then.
    CheckRunReport run(const RowSource& rows, bool timed, const FailureWatch& failures);
    CheckRunReport run(const std::vector<AccountToCheck>& rows, bool timed, const FailureWatch& failures);

    // A helper silent for longer than the client's line deadline and this margin is taken to hang.
    void setHangMargin(std::chrono::milliseconds margin) { m_hangMargin = margin; }

    // A log-in by someone else with the same client (a deletion): it counts for the server's pace.
    void loggedIn(const LoggedIn& logIn);

    const ListingRecord& listings() const { return m_listings; }
    std::int32_t mostListed() const { return m_mostListed; }
    void setMostListed(std::int32_t most) { m_mostListed = most; }
    // The most bytes an account's listing holds (kListingBudgetBytes, at most 2 GiB); a test lowers it.
    void setListingBudget(std::size_t bytes) { m_listingBudget = bytes; }
    void setClock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }
    Clock::time_point now() const { return m_clock(); }

private:
    using RunListings = std::vector<std::pair<AccountKey, AccountListing>>;
    CheckRunReport runHere(const RowSource& rows, bool timed, const FailureWatch& failures);
    CheckRunReport runInHelpers(const std::string& program, const RowSource& rows, bool timed,
                                const FailureWatch& failures);
    // The report's total, with one account's count added; it stops at the largest count.
    static void addToTotal(CheckRunReport& report, std::int32_t count);
    // The listings of the run become the accounts' last ones, and are saved.
    void keepAndSave(RunListings& listings, CheckRunReport& report);
    // An account whose server asked for a pause: its last check's lines again, without a log-in.
    AccountCheckResult paced(const AccountToCheck& row, const AccountKey& key, const FailureWatch& failures,
                             const std::function<void(const ShownLine&)>& show);
    // The listings of a complete check become the accounts' last ones; returns the messages they hold
    // that the last ones did not.
    std::vector<ListedMessage> keep(RunListings& listings);

    TNMPOP3& m_client;
    LogInSlot& m_atLogIn;
    ListingsStore* m_store = nullptr;
    std::int32_t m_mostListed = kMostListedMessages;
    std::size_t m_listingBudget = kListingBudgetBytes;
    std::function<Clock::time_point()> m_clock = [] { return Clock::now(); };
    ListingRecord m_listings;
    LoginPace m_pace;
    std::chrono::milliseconds m_hangMargin{10000};
    // Helpers whose result is in and that are on their way out; reaped as soon as they are gone (the
    // reaper looks every few ms while any is left), killed at the latest when this ends.
    std::vector<std::unique_ptr<HelperProcess>> m_leaving;
    QTimer m_reaper;
    void reapLeaving();
};
