#include "check/AccountCheck.h"

#include <algorithm>
#include <deque>

#include "check/MailProtocol.h"
#include "net/BearerSasl.h"
#include "net/PsockText.h"
#include "platform/core/Conversions.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"
#include "pop3/MailboxListing.h"

namespace
{
// After "(" and the count of the messages that are not listed.
constexpr char kNotShown[] = " \xE6ldre beskeder er ikke vist)";
} // namespace

void dropConnectionAfterFailure(TNMPOP3& client)
{
    // No QUIT: a message marked in this connection must stay on the server, and a connection left
    // open would refuse every later log-in with "Already connected".
    if (client.Connected)
        client.Abort();
    // A connect that was given up on is still under way on the socket, and the next account's would
    // fail with "Operation already in progress": the next one gets a fresh socket.
    if (client.Connected || client.TimedOut)
        client.ResetConnection(&client);
}

AccountKey accountKeyOf(const AccountToCheck& account, const TNMPOP3& client)
{
    return AccountKey{account.server, client.Port, account.user};
}

AccountCheck::AccountCheck(AccountToCheck account, const AccountListing* earlier, std::int32_t mostListed,
                           std::function<Clock::time_point()> clock, LineSink onLine)
    : m_account(std::move(account)), m_earlier(earlier), m_mostListed(mostListed), m_clock(std::move(clock)),
      m_onLine(std::move(onLine))
{
}

void AccountCheck::addLine(QString text, ListLine line, const ListedMessage* message)
{
    ShownLine shown{std::move(text), std::move(line)};
    if (message && m_onMessage)
        m_onMessage(shown, *message);
    else if (m_onLine)
        m_onLine(shown);
    if (m_keepInResult)
        m_result.lines.push_back(std::move(shown));
}

void AccountCheck::beginResult(const TNMPOP3& settings)
{
    m_result = AccountCheckResult{};
    AccountResult& result = m_result.result;
    result.row = m_account.row;
    result.name = accountName(m_account);
    result.key = accountKeyOf(m_account, settings);
}

AccountFailure AccountCheck::failureOf(const std::exception& e, bool connectionReset)
{
    AccountFailure failure{e.what(), failureUrgency(e.what(), connectionReset)};
    failure.tokenRefused = dynamic_cast<const ETokenRefused*>(&e) != nullptr;
    return failure;
}

AccountCheckResult AccountCheck::run(TNMPOP3& client, LogInSlot& atLogIn)
{
    m_token.reset();
    m_quietTokenRefusal = false;
    m_refusedAgainText.clear();
    if (m_account.fetchToken) {
        try {
            m_token = m_account.fetchToken(false);
        } catch (const std::exception& e) {
            beginResult(client);
            return failed(AccountFailure{e.what(), FailureUrgency::AtOnce});
        }
    }
    if (!m_token || !m_renewToken)
        return attempt(client, atLogIn);
    m_quietTokenRefusal = true;
    AccountCheckResult first = attempt(client, atLogIn);
    m_quietTokenRefusal = false;
    if (!first.result.failure || !first.result.failure->tokenRefused)
        return first;
    // The token may have expired since it was fetched: a renewed one is tried once.
    const std::string refusedAgain = m_token->refusedAgainText;
    try {
        m_token = m_account.fetchToken(true);
    } catch (const std::exception& e) {
        beginResult(client);
        return failed(AccountFailure{e.what(), FailureUrgency::AtOnce});
    }
    if (!m_token) {
        beginResult(client);
        return failed(*first.result.failure);
    }
    m_refusedAgainText = refusedAgain;
    AccountCheckResult second = attempt(client, atLogIn);
    m_refusedAgainText.clear();
    return second;
}

AccountCheckResult AccountCheck::attempt(TNMPOP3& client, LogInSlot& atLogIn)
{
    // The one place where the protocol is chosen.
    if (speaksImap(m_account.server))
        return runImap(client);
    beginResult(client);
    AccountResult& result = m_result.result;
    client.Host = m_account.server;
    client.UserID = m_account.user;
    const LogInSlot::Use listing(atLogIn, [this, &client] { listMailbox(client); });
    // The client is the program's, for every account: a token is this account's alone.
    const ScopeExit forgetToken([&client] { client.BearerToken.clear(); });
    try {
        if (m_token) {
            client.Password.clear();
            client.BearerToken = m_token->accessToken;
        } else {
            client.Password = m_account.fetchPassword ? m_account.fetchPassword() : m_account.password;
        }
        client.Connect();
        // A count below zero is no mail.
        result.count = std::max(0, client.MailCount());
        client.Disconnect();
        result.outcome = AccountResult::Outcome::Listed;
        return std::move(m_result);
    } catch (const std::exception& e) {
        // A close ends the whole check at once: no later account is even connected to.
        if (Closing()) {
            dropConnectionAfterFailure(client);
            throw;
        }
        // The socket's last notice was the end of the connection: with an error, it was reset.
        const bool reset = !client.EventOk && std::string(e.what()) == PsockText::ConnectionClosed;
        if (client.RefusedForLoginDelay())
            m_result.loggedIn =
                LoggedIn{result.key, m_clock(), client.LoginDelay(), client.LoginDelayAfterLogIn(), true};
        dropConnectionAfterFailure(client);
        return failed(failureOf(e, reset));
    } catch (...) {
        dropConnectionAfterFailure(client);
        throw;
    }
}

AccountCheckResult AccountCheck::failed(AccountFailure failure)
{
    // A failed account adds nothing, and its last complete listing stays the one that counts.
    AccountResult& result = m_result.result;
    // A renewed token refused too: the user must sign in again, and the text says how.
    if (failure.tokenRefused && !m_refusedAgainText.empty())
        failure.message = AccountFailure{m_refusedAgainText, failure.urgency}.message;
    result.failure = std::move(failure);
    result.outcome = AccountResult::Outcome::Failed;
    result.count = 0;
    m_result.listing.reset();
    if (m_failureLine && !(m_quietTokenRefusal && result.failure->tokenRefused))
        addLine(fromAnsi(failureLine(result.name, *result.failure)), ListLine{});
    return std::move(m_result);
}

void AccountCheck::listMailbox(TNMPOP3& client)
{
    // Every log-in counts for the server's pace, also one whose listing then fails.
    m_result.loggedIn =
        LoggedIn{m_result.result.key, m_clock(), client.LoginDelay(), client.LoginDelayAfterLogIn()};
    AccountListing listing;
    const std::int32_t count = client.MailCount();
    if (count <= 0) {
        addLine(fromAnsi(kNoMessagesLine), ListLine{});
        m_result.listing = std::move(listing);
        return;
    }
    // After a refused STAT the connection is closed: that is what the list fill reports.
    client.CertifyConnect();
    const auto account =
        std::make_shared<const MailAccount>(MailAccount{client.Host, client.UserID, client.Password});
    const std::int32_t first = FirstListed(count, m_mostListed);
    // Where the server pipelines, the sizes come with the ids at no cost; elsewhere LIST is a round trip
    // of its own, asked only when some message is not cached, or when the earlier listing is a stored
    // one whose sizes must be compared.
    MailboxListing server = ListMailbox(client, client.Pipelining() || m_earlierStored, first);
    // A message that this account listed before is not fetched again.
    const CachedMessage cached = cacheLookup(server, m_earlier);
    if (!server.sizes && !server.sizesRefused && !everyMessageCached(cached, first, count))
        ListSizes(client, server);
    const auto show = [&](ListedMessage message) {
        addLine(QString::fromUtf8(message.fromText + "  " + message.subjectText), ListLine{message.identity},
                &message);
        if (m_keepInResult)
            listing.add(std::move(message));
    };
    // The older messages stand where they would be listed, first in the account's place.
    const auto showOlder = [&](std::int64_t older) {
        if (older > 0)
            addLine(fromAnsi("(" + IntToStr(static_cast<std::int32_t>(older)) + kNotShown), ListLine{});
    };
    if (!mayPassBudget(server, cached, first, count)) {
        showOlder(first - 1);
        WalkMailbox(client, server, account, count, cached, show);
        m_result.listing = std::move(listing);
        return;
    }
    // The listing may pass its budget: which messages are the newest that fit is known only once every
    // header is in, so the lines are held until then (or until the walk fails).
    std::deque<ListedMessage> newest;
    std::size_t held = 0;
    std::int64_t dropped = 0;
    const auto showHeld = [&] {
        showOlder(std::int64_t{first} - 1 + dropped);
        for (ListedMessage& message : newest)
            show(std::move(message));
        newest.clear();
    };
    try {
        WalkMailbox(client, server, account, count, cached, [&](ListedMessage message) {
            held += listedBytes(message);
            newest.push_back(std::move(message));
            while (!newest.empty() && held > m_listingBudget) {
                held -= listedBytes(newest.front());
                newest.pop_front();
                ++dropped;
            }
        });
    } catch (...) {
        showHeld();
        throw;
    }
    showHeld();
    m_result.listing = std::move(listing);
}

bool AccountCheck::mayPassBudget(const MailboxListing& server, const CachedMessage& cached,
                                 std::int32_t first, std::int32_t count) const
{
    // Exact for a cached message, the most it may take for one whose header is still to be read.
    std::size_t most = 0;
    for (std::int64_t n = std::max(1, first); n <= count; ++n) {
        const auto number = static_cast<std::int32_t>(n);
        if (const ListedMessage* before = cached(number)) {
            most += listedBytes(*before);
        } else {
            const auto uid = server.uids.find(number);
            most += mostListedBytes(uid == server.uids.end() ? 0 : uid->second.size());
        }
        if (most > m_listingBudget)
            return true;
    }
    return false;
}
