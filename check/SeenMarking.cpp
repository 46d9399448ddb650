#include "check/SeenMarking.h"

#include <cstdint>

#include "check/ImapFailure.h"
#include "check/ImapListed.h"
#include "imap/ImapClient.h"
#include "net/BearerSasl.h"
#include "net/PsockText.h"

SeenMarking::SeenMarking(std::vector<MessageIdentity> messages, std::function<Clock::time_point()> clock)
    : m_messages(std::move(messages)), m_clock(std::move(clock))
{
}

SeenResult SeenMarking::run(const TNMPOP3& settings)
{
    if (m_messages.empty())
        return SeenResult{true, {}, std::nullopt, {}};
    // The first message stands for the account and its UIDVALIDITY: one check listed them all.
    AccountDeletion logIn(m_messages.front(), kMostListedMessages, m_clock);
    if (m_fetchPassword)
        logIn.setPasswordSource(m_fetchPassword);
    if (m_fetchToken)
        logIn.setTokenSource(m_fetchToken);
    SeenResult done;
    // A refused token is renewed once, as for the deletion; each attempt has a connection of its own.
    const std::optional<std::string> failed = logIn.withTokenRenewal([&] {
        bool refused = false;
        done = markOnce(logIn, settings, refused);
        return refused;
    });
    if (failed)
        done = SeenResult{false, {}, logIn.loggedIn(), *failed};
    else if (!done.marked && !logIn.refusedAgainText().empty())
        done.reason = logIn.refusedAgainText();
    return done;
}

SeenResult SeenMarking::markOnce(AccountDeletion& logIn, const TNMPOP3& settings, bool& tokenRefused)
{
    ImapClient client;
    try {
        logIn.selectImapInbox(client, settings);
        std::uint32_t validity = 0;
        std::uint32_t uid = 0;
        imapId(m_messages.front().uid, validity, uid);
        std::vector<std::uint32_t> uids;
        std::vector<std::string> ids;
        for (const MessageIdentity& message : m_messages) {
            std::uint32_t v = 0;
            if (imapId(message.uid, v, uid) && v == validity) {
                uids.push_back(uid);
                ids.push_back(message.uid);
            }
        }
        client.MarkSeen(uids);
        // LOGOUT: a CLOSE would expunge what others marked deleted.
        client.Disconnect();
        return SeenResult{true, std::move(ids), logIn.loggedIn(), {}};
    } catch (const std::exception& e) {
        const std::string what = e.what();
        tokenRefused = dynamic_cast<const ETokenRefused*>(&e) != nullptr;
        std::string reason = SeenText::MailboxChanged;
        if (what != DeletionText::MailboxChanged) {
            const bool reset = !client.EventOk && what == PsockText::ConnectionClosed;
            reason = imapFailure(e, reset).text();
        }
        client.Abort();
        return SeenResult{false, {}, logIn.loggedIn(), reason};
    } catch (...) {
        client.Abort();
        return SeenResult{false, {}, logIn.loggedIn(), {}};
    }
}

std::string seenFailureText(const std::string& name, const std::string& reason)
{
    // The name is the user's cell: one line, as in the failure's line of the list.
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            c = ' ';
    return "Kontoen \xAB" + shown + "\xBB: beskederne kunne ikke markeres som l\xE6st: " + reason;
}
