#include "check/AccountDeletion.h"

#include "check/ImapListed.h"
#include "check/MailProtocol.h"
#include "imap/ImapClient.h"
#include "net/BearerSasl.h"
#include "platform/core/Exception.h"
#include "platform/core/ScopeExit.h"
#include "pop3/MailboxListing.h"

namespace
{
constexpr char kDeleteFailed[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";
} // namespace

AccountDeletion::AccountDeletion(MessageIdentity target, std::int32_t mostListed,
                                 std::function<Clock::time_point()> clock)
    : m_target(std::move(target)), m_mostListed(mostListed), m_clock(std::move(clock))
{
}

const MailAccount& AccountDeletion::accountWithPassword()
{
    // A line of a listing stored by an earlier run holds no password: its row's is fetched.
    if (accountOf(m_target).password.empty() && m_fetchPassword) {
        MailAccount target = accountOf(m_target);
        target.password = m_fetchPassword();
        m_target.account = std::make_shared<const MailAccount>(std::move(target));
    }
    return accountOf(m_target);
}

std::optional<std::string> AccountDeletion::withTokenRenewal(const std::function<bool()>& attempt)
{
    m_token.reset();
    m_renewedRefused = false;
    try {
        if (m_fetchToken)
            m_token = m_fetchToken(false);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (!attempt() || !m_token)
        return std::nullopt;
    // As a check does: the token may have expired since it was fetched, and a renewed one is tried once.
    try {
        m_token = m_fetchToken(true);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (m_token)
        m_renewedRefused = attempt();
    return std::nullopt;
}

std::string AccountDeletion::refusedAgainText() const
{
    return m_renewedRefused && m_token ? m_token->refusedAgainText : std::string();
}

DeletionResult AccountDeletion::run(TNMPOP3& client, LogInSlot& atLogIn)
{
    DeletionResult done;
    const std::optional<std::string> failed = withTokenRenewal([&] {
        done = attempt(client, atLogIn);
        return !done.deleted && m_tokenRefused;
    });
    // A token that could not be had, or was refused again: the reason says how to sign in again.
    if (failed)
        done.reason = *failed;
    else if (!done.deleted && !refusedAgainText().empty())
        done.reason = refusedAgainText();
    return done;
}

DeletionResult AccountDeletion::attempt(TNMPOP3& client, LogInSlot& atLogIn)
{
    m_listed.clear();
    m_loggedIn.reset();
    m_tokenRefused = false;
    if (speaksImap(accountOf(m_target).host))
        return runImap(client);
    const LogInSlot::Use looking(atLogIn, [this, &client] { listForDeletion(client); });
    // The client serves every account: a token is this one's alone.
    const ScopeExit forgetToken([&client] { client.BearerToken.clear(); });
    try {
        const MailAccount& target = m_token ? accountOf(m_target) : accountWithPassword();
        client.Host = target.host;
        client.UserID = target.user;
        client.Password = m_token ? std::string() : target.password;
        if (m_token)
            client.BearerToken = m_token->accessToken;
        client.Connect();
        // The mailbox may have changed since the line was listed: delete the message the line
        // shows, by its current number, or nothing at all.
        const std::optional<int> number = findCurrentNumber(m_target, m_listed);
        if (!number)
            throw Exception(kDeleteFailed);
        client.DeleteMailMessage(*number);
        client.Disconnect();
    } catch (const ETokenRefused&) {
        m_tokenRefused = true;
        dropConnectionAfterFailure(client);
        return DeletionResult{false, m_loggedIn, {}};
    } catch (...) {
        if (client.RefusedForLoginDelay())
            m_loggedIn = LoggedIn{AccountKey{client.Host, client.Port, client.UserID}, m_clock(),
                                  client.LoginDelay(), client.LoginDelayAfterLogIn(), true};
        dropConnectionAfterFailure(client);
        return DeletionResult{false, m_loggedIn, {}};
    }
    return DeletionResult{true, m_loggedIn, {}};
}

void AccountDeletion::listForDeletion(TNMPOP3& client)
{
    m_listed.clear();
    // Every log-in counts for the server's pace, a deletion's too.
    m_loggedIn = LoggedIn{AccountKey{client.Host, client.Port, client.UserID}, m_clock(), client.LoginDelay(),
                          client.LoginDelayAfterLogIn()};
    const std::int32_t count = client.MailCount();
    if (count <= 0)
        return;
    // After a refused STAT the connection is closed: then no message is found.
    client.CertifyConnect();
    const auto account =
        std::make_shared<const MailAccount>(MailAccount{client.Host, client.UserID, client.Password});
    const std::int32_t first = FirstListed(count, m_mostListed);
    // The server's own unique ids, listed on this connection, confirm the message: no header is read.
    // Without one the headers must match, and match one message only, so every header is read.
    const bool byUid = !m_target.uid.empty();
    // A line of the list stands for one of the messages that a check lists, so only those are looked at.
    const MailboxListing server = ListMailbox(client, !byUid, first);
    if (byUid) {
        for (const auto& [number, uid] : server.uids) {
            MessageIdentity identity;
            identity.account = account;
            identity.number = number;
            identity.uid = uid;
            m_listed.push_back(identity);
        }
        return;
    }
    WalkMailbox(client, server, account, count, cacheLookup(server, nullptr),
                [&](ListedMessage message) { m_listed.push_back(message.identity); });
}

std::uint32_t AccountDeletion::selectImapInbox(ImapClient& client, const TNMPOP3& settings)
{
    takeSettings(client, settings);
    const MailAccount& target = m_token ? accountOf(m_target) : accountWithPassword();
    client.Host = target.host;
    client.UserID = target.user;
    if (m_token)
        client.BearerToken = m_token->accessToken;
    else
        client.Password = target.password;
    std::uint32_t validity = 0;
    std::uint32_t uid = 0;
    if (!imapId(m_target.uid, validity, uid))
        throw Exception(kDeleteFailed);
    client.Connect();
    m_loggedIn = LoggedIn{AccountKey{target.host, settings.Port, target.user}, m_clock(), 0, true};
    // Read-write, on a connection of its own; under another UIDVALIDITY the UIDs name other messages.
    if (client.Select().uidValidity != validity)
        throw Exception(DeletionText::MailboxChanged);
    return uid;
}

DeletionResult AccountDeletion::runImap(const TNMPOP3& settings)
{
    ImapClient client;
    std::string reason;
    try {
        const std::uint32_t uid = selectImapInbox(client, settings);
        // It must still be the message the line showed.
        bool same = false;
        client.FetchHeaders({uid}, [&](const imap::FetchedMessage& fetched) {
            same = sameHeaders(listedFromImap(fetched, MessageIdentity{}).identity, m_target);
        });
        if (!same)
            throw Exception(kDeleteFailed);
        const std::string trash = client.FindTrash();
        // Never a bare EXPUNGE: it would remove what another program marked deleted.
        client.MoveMessage(uid, trash);
        client.Disconnect();
    } catch (const std::exception& e) {
        const std::string what = e.what();
        m_tokenRefused = dynamic_cast<const ETokenRefused*>(&e) != nullptr;
        if (what == ImapText::NoTrash)
            reason = DeletionText::NoTrash;
        else if (what == ImapText::NoMoveOrUidplus)
            reason = DeletionText::NoMove;
        client.Abort();
        return DeletionResult{false, m_loggedIn, reason};
    } catch (...) {
        client.Abort();
        return DeletionResult{false, m_loggedIn, reason};
    }
    return DeletionResult{true, m_loggedIn, reason};
}
