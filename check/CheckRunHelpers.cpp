// The check of the included accounts side by side: each mailbox in a helper process of its own, all
// started at once, their lines shown as they come. A slow, silent or broken server holds up only its own
// account, and a helper that crashes or hangs costs only its own. Each account's check ends on its own,
// and a later check starts the accounts whose checks have ended while a slow one still waits.
#include <algorithm>
#include <memory>

#include "check/CheckRun.h"
#include "check/HelperCheck.h"
#include "check/MailProtocol.h"
#include "check/ServerAlerts.h"
#include "net/CertificateTrust.h"
#include "net/Psock.h"
#include "net/StlsServers.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"

// One mailbox's check: the rows that name it, and the helper that checks it.
struct CheckRun::Job
{
    // Told apart from a later job, whatever its address.
    std::uint64_t id = 0;
    AccountKey key;
    // Whose lines these are, with the password that "Slet post" logs in with.
    MailAccount account;
    // The same, shared by the messages of the lines.
    SharedAccount shared;
    std::string serverName;
    // The rows that name the mailbox, in row order.
    std::vector<AccountToCheck> rows;
    bool timed = false;
    // Where the run that waits for this job gathers its end; none when nobody waits.
    Gathered* gathered = nullptr;
    std::unique_ptr<HelperCheck> helper;
    // The messages of the lines so far; the new listing once the check is done.
    AccountListing lines;
    // The places in lines of the messages that the helper said are new.
    std::vector<std::size_t> arrived;
    // What the helper was ordered; a refused token is renewed once, and the order sent again.
    checkprotocol::AccountOrder order;
    std::string program;
    std::optional<TokenLogIn> token;
    bool tokenRenewed = false;
};

CheckRun::CheckRun(TNMPOP3& client, LogInSlot& atLogIn, ListingsStore* store)
    : m_client(client), m_atLogIn(atLogIn), m_store(store)
{
    m_reaper.setInterval(20);
    QObject::connect(&m_reaper, &QTimer::timeout, [this] { reapLeaving(); });
}

CheckRun::~CheckRun() = default;

void CheckRun::reapLeaving()
{
    // Not while an end is told: its job's helper is on the stack below.
    if (m_ending == 0) {
        m_ended.clear();
        m_spent.clear();
    }
    std::erase_if(m_leaving, [](const std::unique_ptr<HelperProcess>& helper) { return helper->ended(); });
    if (m_leaving.empty() && m_ended.empty() && m_spent.empty())
        m_reaper.stop();
    else if (!m_reaper.isActive())
        m_reaper.start();
}

bool CheckRun::checking(int row) const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [row](const std::unique_ptr<Job>& job) {
        return std::any_of(job->rows.begin(), job->rows.end(),
                           [row](const AccountToCheck& named) { return named.row == row; });
    });
}

bool CheckRun::checking(const MailAccount& account) const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(), [&](const std::unique_ptr<Job>& job) {
        return job->account.host == account.host && job->account.user == account.user;
    });
}

void CheckRun::tellCurrent()
{
    int first = 0;
    const AccountToCheck* row = nullptr;
    for (const std::unique_ptr<Job>& job : m_jobs)
        if (!first || job->rows.front().row < first) {
            first = job->rows.front().row;
            row = &job->rows.front();
        }
    if (first != m_currentRow && row && onAccount)
        onAccount(*row);
    m_currentRow = first;
}

void CheckRun::startInHelpers(const std::string& program, const RowSource& rows, bool timed,
                              const FailureWatch& failures, Gathered* gathered)
{
    // Every row is given to its mailbox's check before any check starts, so that a mailbox named in two
    // rows shows all its lines in both.
    std::vector<std::unique_ptr<Job>> fresh;
    while (std::optional<AccountToCheck> row = rows()) {
        // A row whose check has not ended keeps its lines, and its check goes on.
        if (checking(row->row))
            continue;
        const AccountKey key = accountKeyOf(*row, m_client);
        const bool busy = std::any_of(m_jobs.begin(), m_jobs.end(),
                                      [&](const std::unique_ptr<Job>& job) { return job->key == key; });
        // A second log-in beside the mailbox's running check would meet the server's lock.
        if (busy || (timed && m_pace.mustWait(key, m_wallClock()))) {
            const int number = row->row;
            AccountCheckResult done = paced(*row, key, failures, [&](const ShownLine& line) {
                if (onLine)
                    onLine(number, line);
            });
            std::vector<AccountResult> results;
            results.push_back(std::move(done.result));
            endAccount(key, std::move(results), std::nullopt, std::nullopt, timed, gathered);
            continue;
        }
        auto same = std::find_if(fresh.begin(), fresh.end(),
                                 [&](const std::unique_ptr<Job>& job) { return job->key == key; });
        if (same == fresh.end()) {
            fresh.push_back(std::make_unique<Job>());
            fresh.back()->id = ++m_jobsStarted;
            fresh.back()->key = key;
            fresh.back()->timed = timed;
            fresh.back()->gathered = gathered;
            same = std::prev(fresh.end());
        }
        (*same)->rows.push_back(std::move(*row));
    }
    for (std::unique_ptr<Job>& job : fresh) {
        m_jobs.push_back(std::move(job));
        startHelper(program, *m_jobs.back());
    }
    tellCurrent();
}

void CheckRun::startHelper(const std::string& program, Job& job)
{
    const AccountToCheck& first = job.rows.front();
    job.account = MailAccount{first.server, first.user, first.password};
    job.serverName = accountServerName(first.server, m_client.Port);
    // The job that fails before its helper starts has ended, as one whose helper cannot start.
    const auto failAtOnce = [&](const std::string& text) {
        job.helper.reset();
        auto owned = std::find_if(m_jobs.begin(), m_jobs.end(),
                                  [&](const std::unique_ptr<Job>& j) { return j.get() == &job; });
        std::unique_ptr<Job> ended = std::move(*owned);
        m_jobs.erase(owned);
        std::vector<AccountResult> results;
        for (const AccountToCheck& row : ended->rows) {
            AccountResult result{row.row,    accountName(row),
                                 ended->key, AccountResult::Outcome::Failed,
                                 0,          AccountFailure{text, failureUrgency(text, false)},
                                 {}};
            if (onLine)
                onLine(row.row, ShownLine{fromAnsi(failureLine(result.name, *result.failure)), ListLine{}});
            results.push_back(std::move(result));
        }
        endAccount(ended->key, std::move(results), std::nullopt, std::nullopt, ended->timed, ended->gathered);
    };
    try {
        // The row's token, or a password kept in the keyring, is fetched now, before the account's
        // helper starts.
        if (first.fetchToken)
            job.token = first.fetchToken(false);
        if (!job.token && first.fetchPassword)
            job.account.password = first.fetchPassword();
    } catch (const std::exception& e) {
        failAtOnce(e.what());
        return;
    }
    if (job.token)
        job.account.password.clear();
    job.shared = std::make_shared<const MailAccount>(job.account);
    job.order = orderFor(first, job.key, job.account.password);
    job.order.accessToken = job.token ? job.token->accessToken : std::string();
    job.program = program;
    launchHelper(job);
}

void CheckRun::launchHelper(Job& job)
{
    const checkprotocol::AccountOrder& order = job.order;
    HelperCheck::Events events;
    events.line = [this, &job](const checkprotocol::Line& line) {
        ListLine listed;
        if (line.message) {
            ListedMessage message = *line.message;
            message.identity.account = job.shared;
            listed.message = message.identity;
            if (line.arrived)
                job.arrived.push_back(job.lines.messages().size());
            job.lines.add(std::move(message));
        }
        const ShownLine shown{QString::fromUtf8(line.text), std::move(listed)};
        if (onLine)
            for (const AccountToCheck& row : job.rows)
                onLine(row.row, shown);
    };
    events.loggedIn = [this, &job](const checkprotocol::LoggedIn& logIn) {
        notePace(LoggedIn{job.key, m_wallClock(), logIn.delaySeconds, logIn.afterLogIn, logIn.refused});
    };
    events.question = [this, &job] { m_questions.push_back(&job); };
    events.stlsOffered = [](const std::string& server) { stlsservers::remember(server); };
    events.ended = [this, &job] { helperEnded(job); };
    const auto patience = std::chrono::milliseconds{std::max(m_client.ReadLnTimeOut, 0)} + m_hangMargin;
    job.helper =
        std::make_unique<HelperCheck>(job.program, order, job.serverName, patience, std::move(events));
    // A helper that could not start has failed already, before anyone heard of it.
    if (job.helper->done())
        helperEnded(job);
}

std::string CheckRun::serverNameOf(const AccountToCheck& row) const
{
    return accountServerName(row.server, m_client.Port);
}

checkprotocol::AccountOrder CheckRun::orderFor(const AccountToCheck& row, const AccountKey& key,
                                               const std::string& password)
{
    takeStored();
    const std::string serverName = serverNameOf(row);
    checkprotocol::AccountOrder order;
    order.server = row.server;
    order.user = row.user;
    order.password = password;
    order.mostListed = m_mostListed;
    order.listingBudget = static_cast<std::int32_t>(m_listingBudget);
    order.timeOut = m_client.TimeOut;
    order.connectTimeOut = m_client.ConnectTimeOut;
    order.readLnTimeOut = m_client.ReadLnTimeOut;
    order.unaskedCertificateFailure = m_client.UnaskedCertificateFailure;
    if (!serverName.empty()) {
        order.stlsRemembered = stlsservers::remembered(serverName);
        for (const certtrust::Word& word : certtrust::wordsOn(serverName))
            order.certificates.push_back(checkprotocol::CertificateWord{word.sha256, word.trusted});
    }
    if (const auto kept = m_listings.all().find(key); kept != m_listings.all().end()) {
        // The record's own listing, shared: the order is written from it, never from a copy.
        order.earlier = kept->second;
        order.earlierStored = m_listings.stored(key);
    }
    return order;
}

void CheckRun::helperEnded(Job& job)
{
    // The job goes at the reaper's next look, not here: this runs inside its helper's callback.
    auto owned = std::find_if(m_jobs.begin(), m_jobs.end(),
                              [&](const std::unique_ptr<Job>& j) { return j.get() == &job; });
    if (owned == m_jobs.end())
        return;
    ++m_ending;
    const ScopeExit told([this] { --m_ending; });
    std::optional<std::string> renewFailure;
    if (renewedToken(job, renewFailure))
        return;
    // A renewal may have waited, and the work been broken off meanwhile: the job has ended then.
    owned = std::find_if(m_jobs.begin(), m_jobs.end(),
                         [&](const std::unique_ptr<Job>& j) { return j.get() == &job; });
    if (owned == m_jobs.end())
        return;
    m_ended.push_back(std::move(*owned));
    m_jobs.erase(owned);
    std::erase(m_questions, &job);
    // Reaped as soon as it has gone, not when the other accounts are done.
    if (auto process = job.helper->takeProcess())
        m_leaving.push_back(std::move(process));
    if (!m_reaper.isActive())
        m_reaper.start();

    HelperCheck::Outcome outcome = job.helper->takeOutcome();
    const auto* failed = std::get_if<checkprotocol::Failed>(&outcome);
    std::vector<AccountResult> results;
    for (const AccountToCheck& row : job.rows) {
        AccountResult result{row.row, accountName(row), job.key, AccountResult::Outcome::Listed, 0, {}, {}};
        if (failed) {
            result.outcome = AccountResult::Outcome::Failed;
            result.failure = AccountFailure{failed->message, failed->urgency};
            result.failure->tokenRefused = failed->tokenRefused;
            if (renewFailure)
                result.failure = AccountFailure{*renewFailure, FailureUrgency::AtOnce};
            else if (failed->tokenRefused && job.tokenRenewed && job.token &&
                     !job.token->refusedAgainText.empty())
                result.failure->message =
                    AccountFailure{job.token->refusedAgainText, failed->urgency}.message;
            if (onLine)
                onLine(row.row, ShownLine{fromAnsi(failureLine(result.name, *result.failure)), ListLine{}});
        } else {
            const auto& listed = std::get<checkprotocol::Listed>(outcome);
            result.count = listed.count;
            // The helper's texts are made plain and cut again here: the program takes no helper's word.
            for (const std::string& alert : listed.alerts)
                if (result.alerts.size() < kMostAlerts)
                    result.alerts.push_back(plainAlert(alert));
        }
        results.push_back(std::move(result));
    }
    std::optional<AccountListing> listing;
    std::optional<std::vector<std::size_t>> arrived;
    if (!failed) {
        listing = std::move(job.lines);
        arrived = std::move(job.arrived);
    }
    endAccount(job.key, std::move(results), std::move(listing), std::move(arrived), job.timed, job.gathered);
    tellCurrent();
}

bool CheckRun::renewedToken(Job& job, std::optional<std::string>& renewFailure)
{
    const auto* failed = std::get_if<checkprotocol::Failed>(&job.helper->outcome());
    if (!failed || !failed->tokenRefused || !job.token || job.tokenRenewed || !job.rows.front().fetchToken)
        return false;
    job.tokenRenewed = true;
    const std::uint64_t id = job.id;
    std::optional<TokenLogIn> renewed;
    try {
        // The token may have expired since it was fetched.
        renewed = job.rows.front().fetchToken(true);
    } catch (const std::exception& e) {
        renewFailure = e.what();
    }
    // A renewal may wait (the provider's token endpoint), and the work may have been broken off then.
    const bool still = std::any_of(m_jobs.begin(), m_jobs.end(), [&](const std::unique_ptr<Job>& j) {
        return j.get() == &job && j->id == id;
    });
    if (!renewed || !still)
        return false;
    job.token = std::move(renewed);
    // The spent helper's callback is on the stack: it goes at the reaper's next look.
    if (auto process = job.helper->takeProcess())
        m_leaving.push_back(std::move(process));
    m_spent.push_back(std::move(job.helper));
    if (!m_reaper.isActive())
        m_reaper.start();
    job.lines = AccountListing{};
    job.arrived.clear();
    job.order.accessToken = job.token->accessToken;
    launchHelper(job);
    return true;
}

void CheckRun::waitFor(const Gathered* gathered)
{
    const auto waiting = [&] {
        return std::any_of(m_jobs.begin(), m_jobs.end(),
                           [&](const std::unique_ptr<Job>& job) { return job->gathered == gathered; });
    };
    while (waiting()) {
        // A close or a sleep ends every helper at once, without a word to any server: nothing that a
        // deletion marked is removed, and nothing more of the checks is kept.
        if (Closing()) {
            breakOff();
            throw EAbortError(PsockText::ReadLnAborted);
        }
        if (m_questions.empty()) {
            WaitStep();
            continue;
        }
        // One question at a time: the others wait, their helpers with them, while the lines of the rest
        // come in behind the box.
        Job& job = *m_questions.front();
        m_questions.pop_front();
        askQuestion(job);
    }
}

void CheckRun::askQuestion(Job& asking)
{
    const std::uint64_t id = asking.id;
    const checkprotocol::Question question = *asking.helper->question();
    tls::CertificateFacts facts;
    facts.sha256 = question.sha256;
    // Another row's helper may have been answered for the same certificate meanwhile.
    const certtrust::Verdict verdict = certtrust::verdict(question.server, facts);
    bool trust = verdict == certtrust::Verdict::Trusted;
    if (verdict == certtrust::Verdict::Unknown) {
        try {
            if (m_client.OnCertificateQuestion)
                m_client.OnCertificateQuestion(&m_client, question.text, trust);
        } catch (...) {
            trust = false;
        }
        if (trust)
            certtrust::trust(question.server, facts);
        else
            certtrust::refuse(question.server, facts);
    }
    // The job may have ended while the box was open (the program closes, the work is broken off).
    for (const std::unique_ptr<Job>& job : m_jobs)
        if (job->id == id && !job->helper->done())
            job->helper->answer(trust);
}

void CheckRun::breakOff() noexcept
{
    for (const std::unique_ptr<Job>& job : m_jobs)
        job->helper->kill();
    m_questions.clear();
    for (std::unique_ptr<Job>& job : m_jobs)
        m_ended.push_back(std::move(job));
    m_jobs.clear();
    m_currentRow = 0;
    if (!m_reaper.isActive())
        m_reaper.start();
}
