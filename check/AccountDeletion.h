#pragma once

// The deletion of one listed message ("Slet post"): a log-in to the message's account, a look for the
// message among the ones that a check would list now (by its unique id, or by its headers where the
// server has none), DELE by its current number, QUIT. The mailbox may have changed since the message was
// listed: the message the line showed is deleted, or nothing at all. An IMAP account's message is moved
// to its Trash instead: INBOX selected, the message found by UIDVALIDITY and UID and confirmed by its
// header digests, UID MOVE (or UIDPLUS's COPY, STORE and UID EXPUNGE). It touches no window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/AccountCheck.h"
#include "check/LogInSlot.h"
#include "check/MailboxWalk.h"
#include "check/MessageLines.h"
#include "pop3/NMpop3.h"

class ImapClient;

// Why an IMAP deletion left the message where it was, for the user: the account has no Trash, or its
// server can move no message there without a bare EXPUNGE.
namespace DeletionText
{
inline constexpr char NoTrash[] = "Kontoen har ingen papirkurv (Trash) at flytte beskeden til.";
inline constexpr char NoMove[] =
    "Serveren kan ikke flytte beskeden til papirkurven (den har hverken MOVE eller UIDPLUS).";
// What selectImapInbox raises where INBOX's UIDVALIDITY has changed since the message was listed.
inline constexpr char MailboxChanged[] = "INBOX has a new UIDVALIDITY";
} // namespace DeletionText

struct DeletionResult
{
    // The server took the DELE and the QUIT that expunges it (IMAP: moved the message to the Trash).
    bool deleted = false;
    // Set when the log-in went through, also when the deletion failed after it, and when the server
    // refused it with [LOGIN-DELAY].
    std::optional<LoggedIn> loggedIn;
    // One of DeletionText's, where the deletion failed for that reason, or why the account's token could
    // not be had or was refused again (the check's text for it); else empty.
    std::string reason;
};

class AccountDeletion
{
public:
    using Clock = LoginPace::Clock;

    // target: the message as a check listed it; mostListed: a check's bound, which limits where the
    // message is looked for; clock: the time a log-in is stamped with.
    AccountDeletion(MessageIdentity target, std::int32_t mostListed,
                    std::function<Clock::time_point()> clock);

    // Deletes the message with the client, whose OnConnect fires the slot, on the client's port (an IMAP
    // account's with an IMAP client of its own, which takes the client's deadlines, its
    // UnaskedCertificateFailure and OnCertificateQuestion). Any
    // failure (the message not found or not told apart from another, a refused DELE, the connection)
    // drops the connection without QUIT, so nothing is deleted, and is returned as deleted false.
    DeletionResult run(TNMPOP3& client, LogInSlot& atLogIn);

    // Where the password comes from when the target holds none (a line of a listing stored by an earlier
    // run): asked at the log-in, and what it raises fails the deletion before any connection.
    void setPasswordSource(std::function<std::string()> fetchPassword)
    {
        m_fetchPassword = std::move(fetchPassword);
    }

    // Where the account's bearer token comes from, for a row that logs in with one (as
    // AccountToCheck::fetchToken): a refused token is renewed once and the deletion tried again; what
    // it raises fails the deletion, with its text as the reason.
    void setTokenSource(std::function<std::optional<TokenLogIn>(bool renew)> fetchToken)
    {
        m_fetchToken = std::move(fetchToken);
    }

    // Runs attempt, which logs in through run's attempt or selectImapInbox, with the token source's token
    // (none without a source), and once more with a renewed token where attempt says the server refused
    // it (returns true). Returns the text of what fetching a token raised (attempt not run again then);
    // else nullopt. The renewed token's refusal, where it comes, is told by refusedAgainText.
    std::optional<std::string> withTokenRenewal(const std::function<bool()>& attempt);
    // The failure's text where the renewed token was refused too; empty before that.
    std::string refusedAgainText() const;

    // The messages that the log-in found, with their numbers in that connection.
    const std::vector<MessageIdentity>& listed() const { return m_listed; }

    // The log-in to the target's IMAP account with the caller's client (which takes the settings'
    // deadlines, UnaskedCertificateFailure and OnCertificateQuestion), and INBOX selected read-write
    // under the target's UIDVALIDITY: returns the target's UID. Raises what fetching the password and
    // the log-in raise, DeletionText::MailboxChanged for another UIDVALIDITY, and the box's text for a
    // target whose id is no IMAP id (nothing connected then).
    std::uint32_t selectImapInbox(ImapClient& client, const TNMPOP3& settings);
    // The log-in of the last run or selectImapInbox, where it went through.
    const std::optional<LoggedIn>& loggedIn() const { return m_loggedIn; }

private:
    // One log-in and deletion, with m_token where it is set.
    DeletionResult attempt(TNMPOP3& client, LogInSlot& atLogIn);
    // The IMAP account's deletion.
    DeletionResult runImap(const TNMPOP3& settings);
    // The line's account, with its password fetched where the line holds none. Raises what fetching
    // the password raises.
    const MailAccount& accountWithPassword();
    // The client has logged in and read the count: what tells the messages apart is read.
    void listForDeletion(TNMPOP3& client);

    MessageIdentity m_target;
    std::int32_t m_mostListed = kMostListedMessages;
    std::function<Clock::time_point()> m_clock;
    std::function<std::string()> m_fetchPassword;
    std::function<std::optional<TokenLogIn>(bool)> m_fetchToken;
    std::optional<TokenLogIn> m_token;
    // The last attempt failed on a refused token; the renewed one was refused too.
    bool m_tokenRefused = false;
    bool m_renewedRefused = false;
    std::vector<MessageIdentity> m_listed;
    std::optional<LoggedIn> m_loggedIn;
};
