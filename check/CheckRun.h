#pragma once

// A check of the included accounts, each in a helper process of its own, all at once (or, without a
// helper program, one after another in the program's process), with the memory that lasts from check to
// check: each account's last complete listing (for the summary cache and the news) and the
// pace of log-ins its server asked for. Each account's check ends on its own: its result, its new mail
// and its listing kept come out then (onEnded), whatever the others do, and a later check may start the
// accounts whose checks have ended while a slow one still waits. Each account is an AccountCheck of its own,
// given that account's earlier listing: from this run where a mailbox is named in two rows, otherwise from
// the last check. With a store, the listings of the program's last run count from the first check on, and the
// record is saved after every check that listed an account. It touches no window: what to show comes out
// through callbacks and as data. A mailbox named in two rows is checked once, and shows for both.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QTimer>

#include "check/AccountCheck.h"
#include "check/AccountResult.h"
#include "check/CheckProtocol.h"
#include "check/FailureWatch.h"
#include "check/HelperProcess.h"
#include "check/Listings.h"
#include "check/ListingsStore.h"
#include "check/LogInSlot.h"
#include "check/LoginPace.h"
#include "check/MailboxWalk.h"
#include "pop3/NMpop3.h"

class HelperCheck;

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

// What one account's check came to, as it ends.
struct AccountEnd
{
    // One per row that names the account, in row order.
    std::vector<AccountResult> results;
    // The messages that the account's listing holds and its last one did not: its new mail.
    std::vector<ListedMessage> arrived;
    // A check of the timer.
    bool timed = false;
    // A watch's new state: mail waits for the sound only where mail came.
    bool watched = false;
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
    // Called with each line to show as it comes, and the row it belongs to.
    std::function<void(int row, const ShownLine&)> onLine;
    // Called as each account's check ends, with what it came to: its listing is its last one by then,
    // and saved.
    std::function<void(const AccountEnd&)> onEnded;

    // Starts the check of the rows, all read at the start, and returns (without a helper program: checks
    // them one after another, each read at its turn, so that the table may be edited while a check runs,
    // and returns at the end). A row whose check has not ended is left to it. A row whose account is being
    // checked for another row, and in a timed check an account whose server asked for a pause that has
    // not passed, shows its last check's lines again (its failure, from failures, or its last listing).
    // The listing of an account that was listed becomes its last one as its check ends, and is saved to
    // the store. Raises what a check raises while the program closes; nothing more is kept then.
    void start(const RowSource& rows, bool timed, const FailureWatch& failures);
    // As start, and waits until the accounts it started have ended, asking their certificate questions
    // one at a time meanwhile: what they came to. Raises EAbortError when the program closes or the work
    // is broken off while it waits; every check is ended then.
    CheckRunReport run(const RowSource& rows, bool timed, const FailureWatch& failures);
    CheckRunReport run(const std::vector<AccountToCheck>& rows, bool timed, const FailureWatch& failures);
    // Ends every check under way at once, without a word to any server: nothing of them is told or kept.
    void breakOff() noexcept;

    // The key the row's account is known by, and its server's "host:port", with the client's port.
    AccountKey keyOf(const AccountToCheck& row) const { return accountKeyOf(row, m_client); }
    std::string serverNameOf(const AccountToCheck& row) const;
    // What a helper is ordered for the row's account, whose key it is: the client's deadlines and
    // certificate rule, the word on its server, its last listing (the stored ones taken first).
    checkprotocol::AccountOrder orderFor(const AccountToCheck& row, const AccountKey& key,
                                         const std::string& password);
    // A watch (WatchRun) has the account's new state: it ends as a timed check's account ends, its
    // listing (none when it failed) kept as the last one and saved, its news what the last one did not
    // hold, told through onEnded.
    void watchEnded(const AccountKey& key, std::vector<AccountResult> results,
                    std::optional<AccountListing> listing);

    // Some account's check has not ended.
    bool checking() const { return !m_jobs.empty(); }
    // The row's check has not ended.
    bool checking(int row) const;
    // The account's check has not ended (a deletion beside it would meet the server's lock).
    bool checking(const MailAccount& account) const;
    // Without a helper program the checks run in this process, with the client, one after another.
    static bool inThisProcess();

    // A helper silent for longer than the client's line deadline and this margin is taken to hang.
    void setHangMargin(std::chrono::milliseconds margin) { m_hangMargin = margin; }

    // A log-in by someone else with the same client (a deletion): it counts for the server's pace, and
    // the pace is saved with the listings.
    void loggedIn(const LoggedIn& logIn);

    const ListingRecord& listings() const { return m_listings; }
    std::int32_t mostListed() const { return m_mostListed; }
    void setMostListed(std::int32_t most) { m_mostListed = most; }
    // The most bytes an account's listing holds (kListingBudgetBytes, at most 2 GiB); a test lowers it.
    void setListingBudget(std::size_t bytes) { m_listingBudget = bytes; }
    void setClock(std::function<Clock::time_point()> clock) { m_clock = std::move(clock); }
    Clock::time_point now() const { return m_clock(); }
    // The pace of log-ins counts on the wall clock, as it is kept across runs.
    using WallClock = LoginPace::Clock;
    void setWallClock(std::function<WallClock::time_point()> clock) { m_wallClock = std::move(clock); }
    WallClock::time_point wallNow() const { return m_wallClock(); }
    const LoginPace& pace() const { return m_pace; }

private:
    // One mailbox's check in a helper (CheckRunHelpers.cpp).
    struct Job;
    // The account ends that a run waits for.
    using Gathered = std::vector<AccountEnd>;
    void begin(const RowSource& rows, bool timed, const FailureWatch& failures, Gathered* gathered);
    // The listings and the pace that the program's last run kept, once.
    void takeStored();
    void runHere(const RowSource& rows, bool timed, const FailureWatch& failures, Gathered* gathered);
    void startInHelpers(const std::string& program, const RowSource& rows, bool timed,
                        const FailureWatch& failures, Gathered* gathered);
    // Starts the job's helper; a job whose helper cannot start has ended.
    void startHelper(const std::string& program, Job& job);
    // Starts the helper with the job's order.
    void launchHelper(Job& job);
    // The job's helper has given its result, or has failed.
    void helperEnded(Job& job);
    // The helper's server refused the job's token: a renewed one is ordered in a new helper (true), once.
    // Where renewing raises, renewFailure is its text.
    bool renewedToken(Job& job, std::optional<std::string>& renewFailure);
    // Waits until the jobs whose ends go to gathered have ended, asking their questions one at a time.
    void waitFor(const Gathered* gathered);
    void askQuestion(Job& job);
    // An account's check has ended: its listing (none when it failed) becomes its last one and is saved
    // with the pace, and its end is told and gathered for the run that waits for it. arrived: where a
    // helper checked it, the places in the listing of the messages that the helper said are new (it held
    // the same last listing, and found them there); none where they are to be compared here.
    void endAccount(const AccountKey& key, std::vector<AccountResult> results,
                    std::optional<AccountListing> listing, std::optional<std::vector<std::size_t>> arrived,
                    bool timed, Gathered* gathered, bool watched = false);
    // The messages of an account's listing that its last one did not hold: none for its first listing
    // since start-up; those its helper said where it was checked in one, else compared here.
    std::vector<ListedMessage> arrivedIn(const AccountKey& key, const AccountListing& listing,
                                         const std::optional<std::vector<std::size_t>>& arrived) const;
    // A log-in of this run, for the pace; saved with the listings.
    void notePace(const LoggedIn& logIn);
    // The listings and the pace to the store, once its stored ones have been taken.
    void save();
    // Tells onAccount of the first row whose check has not ended, when that changes.
    void tellCurrent();
    // An account whose server asked for a pause: its last check's lines again, without a log-in.
    AccountCheckResult paced(const AccountToCheck& row, const AccountKey& key, const FailureWatch& failures,
                             const std::function<void(const ShownLine&)>& show);

    TNMPOP3& m_client;
    LogInSlot& m_atLogIn;
    ListingsStore* m_store = nullptr;
    std::int32_t m_mostListed = kMostListedMessages;
    std::size_t m_listingBudget = kListingBudgetBytes;
    std::function<Clock::time_point()> m_clock = [] { return Clock::now(); };
    std::function<WallClock::time_point()> m_wallClock = [] { return WallClock::now(); };
    bool m_storeTaken = false;
    bool m_paceChanged = false;
    ListingRecord m_listings;
    LoginPace m_pace;
    std::chrono::milliseconds m_hangMargin{10000};
    // The checks in helpers that have not ended, in the order they were started.
    std::vector<std::unique_ptr<Job>> m_jobs;
    // Ended ones, gone at the reaper's next look: a job ends inside its helper's own callback.
    std::vector<std::unique_ptr<Job>> m_ended;
    // The open certificate questions, asked in turn by the run that waits.
    std::deque<Job*> m_questions;
    std::uint64_t m_jobsStarted = 0;
    // How deep the ends being told are nested.
    int m_ending = 0;
    int m_currentRow = 0;
    // Helpers whose result is in and that are on their way out; reaped as soon as they are gone (the
    // reaper looks every few ms while any is left), killed at the latest when this ends.
    std::vector<std::unique_ptr<HelperProcess>> m_leaving;
    // Helpers replaced inside their own callback (a renewed token), gone at the reaper's next look.
    std::vector<std::unique_ptr<HelperCheck>> m_spent;
    QTimer m_reaper;
    void reapLeaving();
};
