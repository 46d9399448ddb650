// An IMAP account's check: the unread messages of INBOX, opened read-only (EXAMINE) and read with
// BODY.PEEK, so that nothing on the server changes. A message's unique id is its mailbox's UIDVALIDITY
// and its UID ("3857529045/17"): the summary cache, the listings, the news and the budget take it as
// they take a UIDL.
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/AccountCheck.h"
#include "check/ImapFailure.h"
#include "check/ImapListed.h"
#include "check/MailProtocol.h"
#include "check/ServerAlerts.h"
#include "check/ShortText.h"
#include "imap/ImapClient.h"
#include "net/BearerSasl.h"
#include "net/PsockText.h"
#include "platform/core/Conversions.h"
#include "platform/core/TextCodec.h"

namespace
{
// After "(" and the count of the messages that are not listed, as for POP3.
constexpr char kNotShown[] = " \xE6ldre beskeder er ikke vist)";
// The server's alerts on one line each, plain: control characters become blanks.
std::string plainAlerts(const std::vector<std::string>& alerts)
{
    std::string text;
    for (const std::string& alert : alerts) {
        if (!text.empty())
            text += " / ";
        text += alert;
    }
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            c = ' ';
    return text;
}
} // namespace

void AccountCheck::prepareImap(ImapClient& client, const TNMPOP3& settings)
{
    client.Host = m_account.server;
    client.UserID = m_account.user;
    takeSettings(client, settings);
    // A watch logs in without run(): its token is fetched here.
    if (!m_token && m_account.fetchToken)
        m_token = m_account.fetchToken(false);
    if (m_token)
        client.BearerToken = m_token->accessToken;
    else
        client.Password = m_account.fetchPassword ? m_account.fetchPassword() : m_account.password;
}

AccountFailure AccountCheck::imapFailureOf(const std::exception& e, const ImapClient& client) const
{
    const bool reset = !client.EventOk && std::string(e.what()) == PsockText::ConnectionClosed;
    AccountFailure failure = imapFailure(e, reset);
    // An alert that came with the refusal is what the user most needs to read.
    if (!client.Alerts().empty())
        failure = AccountFailure{failure.message + " (" +
                                     toAnsi(QString::fromUtf8(plainAlerts(client.Alerts()))) + ")",
                                 failure.urgency};
    failure.tokenRefused = dynamic_cast<const ETokenRefused*>(&e) != nullptr;
    return failure;
}

AccountCheckResult AccountCheck::listExamined(ImapClient& client, const MailboxState& box,
                                              const TNMPOP3& settings)
{
    beginResult(settings);
    m_result.result.count = listImap(client, box);
    m_result.result.outcome = AccountResult::Outcome::Listed;
    return std::move(m_result);
}

AccountCheckResult AccountCheck::runImap(const TNMPOP3& settings)
{
    beginResult(settings);
    AccountResult& result = m_result.result;
    // A client of its own for each check: a fresh socket, and nothing left of an earlier connection.
    ImapClient client;
    try {
        prepareImap(client, settings);
        client.Connect();
        // IMAP has no pace of log-ins; the log-in still counts as one.
        m_result.loggedIn = LoggedIn{result.key, m_clock(), 0, true};
        result.count = listImap(client, client.Examine());
        client.Disconnect();
        // The server's word to the user, told above the check once in the program's run (ServerAlerts).
        for (const std::string& alert : client.Alerts())
            if (result.alerts.size() < kMostAlerts)
                result.alerts.push_back(plainAlert(alert));
        result.outcome = AccountResult::Outcome::Listed;
        return std::move(m_result);
    } catch (const std::exception& e) {
        if (Closing()) {
            client.Abort();
            throw;
        }
        AccountFailure failure = imapFailureOf(e, client);
        client.Abort();
        return failed(std::move(failure));
    } catch (...) {
        client.Abort();
        throw;
    }
}

std::int32_t AccountCheck::listImap(ImapClient& client, const MailboxState& box)
{
    const std::vector<std::uint32_t> unseen = client.SearchUnseen();
    AccountListing listing;
    if (unseen.empty()) {
        addLine(fromAnsi(kNoMessagesLine), ListLine{});
        m_result.listing = std::move(listing);
        return 0;
    }
    const auto account =
        std::make_shared<const MailAccount>(MailAccount{m_account.server, m_account.user, client.Password});
    const std::string validity = std::to_string(box.uidValidity) + "/";
    // The highest UIDs are the newest messages: those are listed where there are more than a listing holds.
    const std::size_t most = static_cast<std::size_t>(std::max<std::int32_t>(m_mostListed, 0));
    const std::size_t first = unseen.size() > most ? unseen.size() - most : 0;
    const std::size_t places = unseen.size() - first;
    std::vector<std::optional<ListedMessage>> messages(places);
    std::unordered_map<std::uint32_t, std::size_t> slotOf;
    std::vector<std::uint32_t> toFetch;
    for (std::size_t i = 0; i < places; ++i) {
        const std::uint32_t uid = unseen[first + i];
        MessageIdentity identity;
        identity.account = account;
        identity.number = static_cast<int>(first + i + 1);
        identity.uid = validity + std::to_string(uid);
        // A message listed before is not fetched again: under the same UIDVALIDITY a UID names the same
        // message, whose bytes never change (RFC 9051 section 2.3.1.1).
        if (const ListedMessage* before = m_earlier ? m_earlier->findUid(identity.uid) : nullptr) {
            ListedMessage message = *before;
            identity.messageId = before->identity.messageId;
            identity.headers = before->identity.headers;
            identity.bytes = before->identity.bytes;
            message.identity = std::move(identity);
            messages[i] = std::move(message);
            continue;
        }
        slotOf.emplace(uid, i);
        toFetch.push_back(uid);
        messages[i] = ListedMessage{std::move(identity), {}, {}};
    }
    const auto show = [&](ListedMessage& message) {
        addLine(QString::fromUtf8(message.fromText + "  " + message.subjectText), ListLine{message.identity},
                &message);
        if (m_keepInResult)
            listing.add(std::move(message));
    };
    // Where the listing cannot pass its budget, every message is listed: each line goes out as soon as
    // the messages before it are in, oldest first, rather than once the fetch is done.
    std::vector<bool> fetched(places, false);
    std::vector<bool> fetching(places, false);
    for (const auto& [uid, at] : slotOf)
        fetching[at] = true;
    std::size_t mostBytes = 0;
    for (std::size_t i = 0; i < places && mostBytes <= m_listingBudget; ++i)
        mostBytes +=
            fetching[i] ? mostListedBytes(messages[i]->identity.uid.size()) : listedBytes(*messages[i]);
    const bool streamed = mostBytes <= m_listingBudget;
    std::size_t shown = 0;
    const auto showReady = [&] {
        for (; shown < places && (fetched[shown] || !fetching[shown]); ++shown)
            show(*messages[shown]);
    };
    if (streamed) {
        if (first > 0)
            addLine(fromAnsi("(" + IntToStr(static_cast<std::int32_t>(first)) + kNotShown), ListLine{});
        showReady();
    }
    client.FetchHeaders(toFetch, [&](const imap::FetchedMessage& f) {
        const std::size_t at = slotOf.at(f.uid);
        messages[at] = listedFromImap(f, std::move(messages[at]->identity));
        fetched[at] = true;
        if (streamed)
            showReady();
    });
    // A message expunged since the search is gone: it is neither listed nor counted.
    std::int64_t gone = 0;
    for (const auto& [uid, at] : slotOf)
        if (!fetched[at]) {
            messages[at].reset();
            ++gone;
        }
    // The rest, past a message that is gone; or the newest messages that fit the listing's budget,
    // with the older ones counted in one line.
    if (streamed) {
        for (; shown < places; ++shown)
            if (messages[shown])
                show(*messages[shown]);
    } else {
        std::size_t held = 0;
        std::size_t keepFrom = places;
        while (keepFrom > 0) {
            if (!messages[keepFrom - 1]) {
                --keepFrom;
                continue;
            }
            const std::size_t bytes = listedBytes(*messages[keepFrom - 1]);
            if (held + bytes > m_listingBudget)
                break;
            held += bytes;
            --keepFrom;
        }
        std::int64_t older = static_cast<std::int64_t>(first);
        for (std::size_t i = 0; i < keepFrom; ++i)
            if (messages[i])
                ++older;
        if (older > 0)
            addLine(fromAnsi("(" + IntToStr(static_cast<std::int32_t>(older)) + kNotShown), ListLine{});
        for (std::size_t i = keepFrom; i < places; ++i)
            if (messages[i])
                show(*messages[i]);
    }
    m_result.listing = std::move(listing);
    const std::int64_t count = static_cast<std::int64_t>(unseen.size()) - gone;
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}
