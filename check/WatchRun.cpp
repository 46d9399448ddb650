#include "check/WatchRun.h"

#include <algorithm>
#include <utility>

#include "check/CheckHelper.h"
#include "check/MailProtocol.h"
#include "net/StlsServers.h"
#include "platform/core/TextCodec.h"

namespace
{
// RFC 2177: IDLE is left and entered again within 29 minutes.
constexpr std::chrono::milliseconds kLongestIdle = std::chrono::minutes{29};

std::int32_t milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<std::int32_t>(
        std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, 0x7FFFFFFF));
}
} // namespace

struct WatchRun::Watch
{
    AccountToCheck row;
    AccountKey key;
    std::string serverName;
    SharedAccount shared;
    std::unique_ptr<HelperCheck> helper;
    // The state coming in: its lines and its listing.
    std::vector<ShownLine> lines;
    AccountListing listing;
    bool live = false;
    // Its last state was a failure: it waits out its back-off.
    bool failed = false;
    bool noIdle = false;
    // A row that logs in with a token: the next start asks for a new one (the server refused the
    // last), and it has been renewed once since the last state that listed.
    bool renewToken = false;
    bool tokenRenewed = false;
    bool restart = false;
    std::string refusedAgainText;
};

std::chrono::milliseconds WatchRun::longestIdle(std::chrono::milliseconds quiet,
                                                std::chrono::milliseconds interval)
{
    return std::min(std::max(quiet, interval), kLongestIdle);
}

WatchRun::WatchRun(CheckRun& run) : m_run(run)
{
    m_reaper.setSingleShot(true);
    m_reaper.setInterval(0);
    QObject::connect(&m_reaper, &QTimer::timeout, [this] {
        m_gone.clear();
        for (const std::unique_ptr<Watch>& watch : m_watches)
            if (std::exchange(watch->restart, false)) {
                watch->helper.reset();
                start(*watch);
            }
    });
}

WatchRun::~WatchRun()
{
    stop();
}

void WatchRun::follow(const std::vector<AccountToCheck>& rows, std::chrono::milliseconds interval)
{
    m_interval = interval;
    m_rows.clear();
    for (const AccountToCheck& row : rows)
        if (speaksImap(row.server))
            m_rows.push_back(row);
    const auto sameRow = [](const AccountToCheck& a, const AccountToCheck& b) {
        return a.row == b.row && a.server == b.server && a.user == b.user;
    };
    std::erase_if(m_watches, [&](const std::unique_ptr<Watch>& watch) {
        return std::none_of(m_rows.begin(), m_rows.end(),
                            [&](const AccountToCheck& row) { return sameRow(row, watch->row); });
    });
    for (const AccountToCheck& row : m_rows) {
        auto it = std::find_if(m_watches.begin(), m_watches.end(),
                               [&](const std::unique_ptr<Watch>& watch) { return sameRow(row, watch->row); });
        if (it == m_watches.end()) {
            m_watches.push_back(std::make_unique<Watch>());
            it = std::prev(m_watches.end());
        }
        Watch& watch = **it;
        // The password or the name may have changed too: a watch that is not live starts again with
        // the row as it stands.
        watch.row = row;
        if (!watch.noIdle && !watch.live) {
            watch.helper.reset();
            start(watch);
        }
    }
}

void WatchRun::stop() noexcept
{
    for (const std::unique_ptr<Watch>& watch : m_watches) {
        watch->helper.reset();
        watch->live = false;
        watch->restart = false;
    }
}

void WatchRun::restart()
{
    // A watch that is still connecting is left to it.
    for (const std::unique_ptr<Watch>& watch : m_watches)
        if (!watch->noIdle && (!watch->helper || watch->failed)) {
            watch->helper.reset();
            start(*watch);
        }
}

bool WatchRun::live(int row) const
{
    return std::any_of(m_watches.begin(), m_watches.end(), [row](const std::unique_ptr<Watch>& watch) {
        return watch->row.row == row && watch->live && watch->helper;
    });
}

std::vector<pid_t> WatchRun::pids() const
{
    std::vector<pid_t> pids;
    for (const std::unique_ptr<Watch>& watch : m_watches)
        if (watch->helper && watch->helper->pid() > 0)
            pids.push_back(watch->helper->pid());
    return pids;
}

void WatchRun::start(Watch& watch)
{
    // A watch is a helper: without the helper program the timer checks every account.
    const std::string program = checkhelper::program();
    if (program.empty())
        return;
    watch.live = false;
    watch.failed = false;
    watch.lines.clear();
    watch.listing = AccountListing();
    watch.key = m_run.keyOf(watch.row);
    watch.serverName = m_run.serverNameOf(watch.row);
    std::string password;
    std::optional<TokenLogIn> token;
    try {
        // A token where the row has one, else its password; never the keyring's unlock prompt:
        // nobody asked for this log-in.
        if (watch.row.fetchToken)
            token = watch.row.fetchToken(std::exchange(watch.renewToken, false));
        if (!token)
            password = watch.row.fetchPassword ? watch.row.fetchPassword() : watch.row.password;
    } catch (const std::exception& e) {
        showFailure(watch, AccountFailure{e.what(), failureUrgency(e.what(), false)});
        return;
    }
    if (token && !token->refusedAgainText.empty())
        watch.refusedAgainText = token->refusedAgainText;
    watch.shared =
        std::make_shared<const MailAccount>(MailAccount{watch.row.server, watch.row.user, password});
    checkprotocol::WatchOrder order;
    order.account = m_run.orderFor(watch.row, watch.key, password);
    if (token)
        order.account.accessToken = token->accessToken;
    order.account.unaskedCertificateFailure = m_unaskedCertificate;
    order.idleMs = milliseconds(longestIdle(m_times.quiet, m_interval));
    order.retryFirstMs = milliseconds(m_times.retryFirst);
    order.retryMostMs = milliseconds(m_times.retryMost);

    HelperCheck::Events events;
    events.line = [&watch](const checkprotocol::Line& line) {
        ListLine listed;
        if (line.message) {
            ListedMessage message = *line.message;
            message.identity.account = watch.shared;
            listed.message = message.identity;
            watch.listing.add(std::move(message));
        }
        watch.lines.push_back(ShownLine{QString::fromUtf8(line.text), std::move(listed)});
    };
    events.stlsOffered = [](const std::string& server) { stlsservers::remember(server); };
    events.state = [this, &watch](const HelperCheck::Outcome& outcome) { state(watch, outcome); };
    events.ended = [this, &watch] { ended(watch); };
    watch.helper = std::make_unique<HelperCheck>(program, order, watch.serverName, std::move(events));
    if (watch.helper->done())
        ended(watch);
}

void WatchRun::state(Watch& watch, const HelperCheck::Outcome& outcome)
{
    if (const auto* failed = std::get_if<checkprotocol::Failed>(&outcome)) {
        watch.lines.clear();
        watch.listing = AccountListing();
        if (failed->tokenRefused && watch.row.fetchToken) {
            if (!watch.tokenRenewed) {
                // The token may have expired since the watch began: it starts again, once, with a new
                // one. This runs inside the helper's own callback, so that is done at the next turn.
                watch.tokenRenewed = true;
                watch.renewToken = true;
                watch.restart = true;
                m_reaper.start();
                return;
            }
            if (!watch.refusedAgainText.empty()) {
                showFailure(watch, AccountFailure{watch.refusedAgainText, FailureUrgency::AtOnce});
                return;
            }
        }
        showFailure(watch, AccountFailure{failed->message, failed->urgency});
        return;
    }
    watch.tokenRenewed = false;
    watch.live = true;
    watch.failed = false;
    std::vector<AccountResult> results;
    results.push_back(AccountResult{watch.row.row,
                                    accountName(watch.row),
                                    watch.key,
                                    AccountResult::Outcome::Listed,
                                    std::get<checkprotocol::Listed>(outcome).count,
                                    {}});
    const std::vector<ShownLine> lines = std::exchange(watch.lines, {});
    AccountListing listing = std::exchange(watch.listing, AccountListing());
    // A check of the row under way ("Check post") fills its lines now and brings the same mailbox.
    if (m_run.checking(watch.row.row))
        return;
    if (onLines)
        onLines(watch.row.row, lines);
    m_run.watchEnded(watch.key, std::move(results), std::move(listing));
}

void WatchRun::showFailure(Watch& watch, const AccountFailure& failure)
{
    watch.live = false;
    watch.failed = true;
    if (m_run.checking(watch.row.row))
        return;
    AccountResult result{watch.row.row, accountName(watch.row), watch.key, AccountResult::Outcome::Failed, 0,
                         failure};
    if (onLines)
        onLines(watch.row.row, {ShownLine{fromAnsi(failureLine(result.name, *result.failure)), ListLine{}}});
    std::vector<AccountResult> results;
    results.push_back(std::move(result));
    m_run.watchEnded(watch.key, std::move(results), std::nullopt);
}

void WatchRun::ended(Watch& watch)
{
    // This runs inside the helper's own callback: it goes at the next turn of the loop.
    if (watch.helper) {
        m_gone.push_back(std::move(watch.helper));
        m_reaper.start();
    }
    const bool noIdle = !m_gone.empty() && m_gone.back()->noIdle();
    watch.live = false;
    if (noIdle) {
        // The timer checks the account as before.
        watch.noIdle = true;
        return;
    }
    showFailure(watch, AccountFailure{kEndedUnexpectedly, FailureUrgency::AtOnce});
}
