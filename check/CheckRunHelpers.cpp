// The check of the included accounts side by side: each mailbox in a helper process of its own, all
// started at once, their lines put in their rows' places as they come. A slow, silent or broken server
// holds up only its own account, and a helper that crashes or hangs costs only its own.
#include <algorithm>
#include <deque>
#include <memory>

#include "check/CheckRun.h"
#include "check/HelperCheck.h"
#include "net/CertificateTrust.h"
#include "net/Psock.h"
#include "net/StlsServers.h"
#include "platform/core/TextCodec.h"

namespace
{
struct RowRun
{
    AccountToCheck row;
    AccountKey key;
    // The lines shown for the row so far.
    std::size_t lines = 0;
    AccountResult result;
    bool finished = false;
};

// One mailbox's check: the rows that name it, and the helper that checks it.
struct Job
{
    AccountKey key;
    // Whose lines these are, with the password that "Slet post" logs in with.
    MailAccount account;
    // The same, shared by the messages of the lines.
    SharedAccount shared;
    std::string serverName;
    std::vector<std::size_t> rows;
    std::unique_ptr<HelperCheck> helper;
    // The messages of the lines so far; the new listing once the check is done.
    AccountListing lines;
    std::optional<AccountListing> listing;
};
} // namespace

CheckRunReport CheckRun::runInHelpers(const std::string& program, const RowSource& rows, bool timed,
                                      const FailureWatch& failures)
{
    std::vector<RowRun> runs;
    while (std::optional<AccountToCheck> row = rows()) {
        RowRun run;
        run.key = accountKeyOf(*row, m_client);
        run.result.row = row->row;
        run.result.name = accountName(*row);
        run.result.key = run.key;
        run.row = std::move(*row);
        runs.push_back(std::move(run));
    }

    const auto show = [&](std::size_t r, const ShownLine& line) {
        std::size_t at = runs[r].lines;
        for (std::size_t before = 0; before < r; ++before)
            at += runs[before].lines;
        ++runs[r].lines;
        if (onLine)
            onLine(at, line);
    };
    std::size_t current = runs.size();
    const auto tellCurrent = [&] {
        for (std::size_t r = 0; r < runs.size(); ++r) {
            if (runs[r].finished)
                continue;
            if (r != current && onAccount)
                onAccount(runs[r].row);
            current = r;
            return;
        }
    };
    const auto fail = [&](std::size_t r, const AccountFailure& failure) {
        runs[r].result.outcome = AccountResult::Outcome::Failed;
        runs[r].result.count = 0;
        runs[r].result.failure = failure;
        show(r, ShownLine{fromAnsi(failureLine(runs[r].result.name, failure)), ListLine{}});
        runs[r].finished = true;
    };

    // Every row is given to its mailbox's check before any check starts, so that a mailbox named in two
    // rows shows all its lines in both.
    std::vector<std::unique_ptr<Job>> jobs;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (timed && m_pace.mustWait(runs[r].key, m_clock())) {
            AccountCheckResult done =
                paced(runs[r].row, runs[r].key, failures, [&, r](const ShownLine& line) { show(r, line); });
            runs[r].result = std::move(done.result);
            runs[r].finished = true;
            continue;
        }
        auto same = std::find_if(jobs.begin(), jobs.end(),
                                 [&](const std::unique_ptr<Job>& job) { return job->key == runs[r].key; });
        if (same == jobs.end()) {
            jobs.push_back(std::make_unique<Job>());
            jobs.back()->key = runs[r].key;
            same = std::prev(jobs.end());
        }
        (*same)->rows.push_back(r);
    }

    std::deque<Job*> questions;
    const auto ended = [&](Job& job) {
        HelperCheck::Outcome outcome = job.helper->takeOutcome();
        for (const std::size_t r : job.rows) {
            if (const auto* failed = std::get_if<checkprotocol::Failed>(&outcome)) {
                fail(r, AccountFailure{failed->message, failed->urgency});
                continue;
            }
            runs[r].result.outcome = AccountResult::Outcome::Listed;
            runs[r].result.count = std::get<checkprotocol::Listed>(outcome).count;
            runs[r].finished = true;
        }
        if (std::holds_alternative<checkprotocol::Listed>(outcome))
            job.listing = std::move(job.lines);
        std::erase(questions, &job);
        if (auto process = job.helper->takeProcess())
            m_leaving.push_back(std::move(process));
        tellCurrent();
    };

    tellCurrent();
    for (const std::unique_ptr<Job>& owned : jobs) {
        Job& job = *owned;
        const AccountToCheck& first = runs[job.rows.front()].row;
        job.account = MailAccount{first.server, first.user, first.password};
        job.serverName = TNMPOP3::ServerNameOf(first.server, m_client.Port);
        try {
            // A password kept in the keyring is fetched now, before the account's helper starts.
            if (first.fetchPassword)
                job.account.password = first.fetchPassword();
        } catch (const std::exception& e) {
            for (const std::size_t r : job.rows)
                fail(r, AccountFailure{e.what(), failureUrgency(e.what(), false)});
            tellCurrent();
            continue;
        }
        job.shared = std::make_shared<const MailAccount>(job.account);
        checkprotocol::AccountOrder order;
        order.server = first.server;
        order.user = first.user;
        order.password = job.account.password;
        order.mostListed = m_mostListed;
        order.listingBudget = static_cast<std::int32_t>(m_listingBudget);
        order.timeOut = m_client.TimeOut;
        order.connectTimeOut = m_client.ConnectTimeOut;
        order.readLnTimeOut = m_client.ReadLnTimeOut;
        order.unaskedCertificateFailure = m_client.UnaskedCertificateFailure;
        if (!job.serverName.empty()) {
            order.stlsRemembered = stlsservers::remembered(job.serverName);
            for (const certtrust::Word& word : certtrust::wordsOn(job.serverName))
                order.certificates.push_back(checkprotocol::CertificateWord{word.sha256, word.trusted});
        }
        if (const auto kept = m_listings.all().find(job.key); kept != m_listings.all().end()) {
            // The record's own listing, shared: the order is written from it, never from a copy.
            order.earlier = kept->second;
            order.earlierStored = m_listings.stored(job.key);
        }
        HelperCheck::Events events;
        events.line = [&](const checkprotocol::Line& line) {
            ListLine listed;
            if (line.message) {
                ListedMessage message = *line.message;
                message.identity.account = job.shared;
                listed.message = message.identity;
                job.lines.add(std::move(message));
            }
            const ShownLine shown{QString::fromUtf8(line.text), std::move(listed)};
            for (const std::size_t r : job.rows)
                show(r, shown);
        };
        events.loggedIn = [&](std::int32_t delaySeconds) {
            loggedIn(LoggedIn{job.key, m_clock(), delaySeconds});
        };
        events.question = [&] { questions.push_back(&job); };
        events.stlsOffered = [](const std::string& server) { stlsservers::remember(server); };
        events.ended = [&] { ended(job); };
        const auto patience = std::chrono::milliseconds{std::max(m_client.ReadLnTimeOut, 0)} + m_hangMargin;
        job.helper =
            std::make_unique<HelperCheck>(program, order, job.serverName, patience, std::move(events));
        // A helper that could not start has failed already, before anyone heard of it.
        if (job.helper->done() && !runs[job.rows.front()].finished)
            ended(job);
    }

    const auto allFinished = [&] {
        return std::all_of(runs.begin(), runs.end(), [](const RowRun& run) { return run.finished; });
    };
    while (!allFinished()) {
        // A close or a sleep ends every helper at once, without a word to any server: nothing that a
        // deletion marked is removed, and nothing of this check is kept.
        if (Closing()) {
            for (const std::unique_ptr<Job>& job : jobs)
                if (job->helper)
                    job->helper->kill();
            throw EAbortError(PsockText::ReadLnAborted);
        }
        if (questions.empty()) {
            WaitStep();
            continue;
        }
        // One question at a time: the others wait, their helpers with them, while the lines of the rest
        // come in behind the box.
        Job& job = *questions.front();
        questions.pop_front();
        const checkprotocol::Question question = *job.helper->question();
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
        if (!job.helper->done())
            job.helper->answer(trust);
    }

    CheckRunReport report;
    RunListings listings;
    for (const RowRun& run : runs) {
        addToTotal(report, run.result.count);
        report.results.push_back(run.result);
        // In row order, once a mailbox: the new mail is announced in the order of the list.
        for (std::unique_ptr<Job>& job : jobs)
            if (job->key == run.key && job->listing) {
                listings.emplace_back(job->key, std::move(*job->listing));
                job->listing.reset();
            }
    }
    keepAndSave(listings, report);
    reapLeaving();
    return report;
}
