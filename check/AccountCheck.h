#pragma once

// One account's check: log in, list (from the summary cache where the account's earlier listing holds a
// message, otherwise with TOP), log out; or the failure. It touches no window: the lines to show come
// out one by one through a callback while the check runs (so a list can fill as the mailbox is walked),
// and again, with everything else, as data in the result.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "check/AccountResult.h"
#include "check/ListingBudget.h"
#include "check/Listings.h"
#include "check/LogInSlot.h"
#include "check/LoginPace.h"
#include "check/MailboxWalk.h"
#include "check/MessageLines.h"
#include "pop3/MailboxListing.h"
#include "pop3/NMpop3.h"

class ImapClient;
struct MailboxState;

// "No Messages": the line of an account whose mailbox is empty.
inline constexpr char kNoMessagesLine[] = "No Messages";

// A bearer token to log in with, and what to tell the user when the server refuses a renewed one.
struct TokenLogIn
{
    std::string accessToken;
    // The failure's text when the renewed token is refused too (it says how to sign in again).
    std::string refusedAgainText;
};

// One included row of the account table, as the check needs it.
struct AccountToCheck
{
    int row = 0;
    // The "Konto navn" cell; empty names the account by its Server cell.
    std::string name;
    // The "Server" cell, [pop3s://|pop3://|imaps://|imap://]host[:port].
    std::string server;
    std::string user;
    // The password; when fetchPassword is set, it is asked instead, at the account's turn (a keyring
    // fetch); what it raises fails the account.
    std::string password;
    std::function<std::string()> fetchPassword;
    // Set for a row that may log in with a bearer token (OAUTHBEARER, XOAUTH2) instead of its password;
    // the token's sources (the keyring, the desktop's online accounts, the provider's token endpoint)
    // live above the check. renew false asks for the current token, true for a new one after the
    // server refused the last. nullopt: the row logs in with its password. What it raises (what():
    // a text for the user) fails the account.
    std::function<std::optional<TokenLogIn>(bool renew)> fetchToken;
};

// What the account is called in its lines and boxes: its "Konto navn", or its Server cell.
inline std::string accountName(const AccountToCheck& account)
{
    return account.name.empty() ? account.server : account.name;
}

// A line to show, and what it stands for.
struct ShownLine
{
    QString text;
    ListLine line;
};
using LineSink = std::function<void(const ShownLine&)>;

struct AccountCheckResult
{
    // The outcome Listed or Failed, with the count and the failure.
    AccountResult result;
    // The lines, in order: the messages (oldest listed first, after the line that counts the older ones
    // not listed), "No Messages", and a failure's line after whatever was listed before it failed.
    std::vector<ShownLine> lines;
    // What this check listed; none when it failed, so that the earlier listing still counts (empty where
    // the result keeps nothing, see AccountCheck::keepInResult).
    std::optional<AccountListing> listing;
    // Set when the log-in went through, also when the check failed after it, and when the server
    // refused it with [LOGIN-DELAY].
    std::optional<LoggedIn> loggedIn;
};

// The client's connection is dropped without QUIT, so that nothing marked in it is expunged and the
// next log-in finds the client free; a connect given up on gets a fresh socket.
void dropConnectionAfterFailure(TNMPOP3& client);

// The key a server knows the account by, with the client's port as the check's log-in has it.
AccountKey accountKeyOf(const AccountToCheck& account, const TNMPOP3& client);

class AccountCheck
{
public:
    using Clock = LoginPace::Clock;

    // earlier: the account's listing before this check (nullptr: none); mostListed: at most this many
    // messages are listed (kMostListedMessages); clock: the time a log-in is stamped with.
    AccountCheck(AccountToCheck account, const AccountListing* earlier, std::int32_t mostListed,
                 std::function<Clock::time_point()> clock, LineSink onLine = {});

    // Checks the account with the client, whose OnConnect fires the slot; an IMAP account (MailProtocol)
    // with an IMAP client of its own instead, which takes the client's deadlines, its
    // UnaskedCertificateFailure and its OnCertificateQuestion. A failure is returned as the
    // result's failure (the connection dropped without QUIT); while the program closes, the failure is
    // raised instead and no later account should be checked.
    AccountCheckResult run(TNMPOP3& client, LogInSlot& atLogIn);

    // The earlier listing was read from disk and no check of this run has confirmed it: the sizes are
    // listed (LIST) and compared even where the server does not pipeline, so that a message whose size
    // changed while the program was not running (a server that rewrites its mailbox) has its header
    // fetched again. Its unique id still makes it the message listed before: no news.
    void setEarlierStored(bool stored) { m_earlierStored = stored; }
    // Whether a failure ends the lines with the account's failure line (the default); a check helper
    // leaves that to the program, which names the account by each row that holds it.
    void showFailureLine(bool show) { m_failureLine = show; }
    // A message's line goes here, with the message as the new listing holds it, instead of to the line
    // sink (a check helper sends both as one).
    using MessageSink = std::function<void(const ShownLine&, const ListedMessage&)>;
    void setMessageSink(MessageSink sink) { m_onMessage = std::move(sink); }
    // Whether the result holds the lines and the listing too (the default); a check helper has sent
    // both as they came, and holds neither: a listing may be 100,000 messages.
    void keepInResult(bool keep) { m_keepInResult = keep; }
    // The most bytes the listing holds (kListingBudgetBytes; a test lowers it).
    void setListingBudget(std::size_t bytes) { m_listingBudget = bytes; }
    // Whether a refused token is renewed (fetchToken(true)) and the account checked once more here (the
    // default); a check helper reports the refusal instead (AccountFailure::tokenRefused), as only the
    // program may renew a token.
    void renewRefusedToken(bool renew) { m_renewToken = renew; }

    // A watch of the IMAP account (a connection kept open, in IDLE between listings) logs in and lists
    // as the check does. prepareImap sets the client as the check sets its own: the cell, the user, the
    // settings' deadlines and certificate rules, the password fetched (raising what the fetch raises).
    void prepareImap(ImapClient& client, const TNMPOP3& settings);
    // The unread messages of the INBOX that the client has examined, listed as the check lists them,
    // against the earlier listing: the result, Listed. Raises what the client raises.
    AccountCheckResult listExamined(ImapClient& client, const MailboxState& box, const TNMPOP3& settings);
    // The account's failure as the check tells it, the server's alerts included.
    AccountFailure imapFailureOf(const std::exception& e, const ImapClient& client) const;
    // The listing that the next one takes its cached messages and its news from (nullptr: none).
    void setEarlier(const AccountListing* earlier) { m_earlier = earlier; }

private:
    // One log-in and listing, with m_token where it is set.
    AccountCheckResult attempt(TNMPOP3& client, LogInSlot& atLogIn);
    // The result's account fields, before anything can fail.
    void beginResult(const TNMPOP3& settings);
    // A failure raised in the check, named a refused token where it is one.
    static AccountFailure failureOf(const std::exception& e, bool connectionReset);
    // The IMAP account's check (AccountCheckImap.cpp): the unread messages of INBOX, which stay unread.
    AccountCheckResult runImap(const TNMPOP3& settings);
    // Lists the examined INBOX's unread messages, oldest first; returns the unread count.
    std::int32_t listImap(ImapClient& client, const MailboxState& box);
    // The account has failed so: the result, with its failure line shown.
    AccountCheckResult failed(AccountFailure failure);
    // The client has logged in and read the count: the mailbox is listed.
    void listMailbox(TNMPOP3& client);
    void addLine(QString text, ListLine line, const ListedMessage* message = nullptr);
    // Whether the messages first to count may take the listing past its budget.
    bool mayPassBudget(const MailboxListing& server, const CachedMessage& cached, std::int32_t first,
                       std::int32_t count) const;

    AccountToCheck m_account;
    const AccountListing* m_earlier = nullptr;
    bool m_earlierStored = false;
    bool m_failureLine = true;
    bool m_keepInResult = true;
    bool m_renewToken = true;
    // The token the log-in uses; none: the password.
    std::optional<TokenLogIn> m_token;
    // A refused token's failure stays off the lines (a renewed token is tried next).
    bool m_quietTokenRefusal = false;
    // Not empty: the failure of a refused (renewed) token says this.
    std::string m_refusedAgainText;
    std::size_t m_listingBudget = kListingBudgetBytes;
    std::int32_t m_mostListed = kMostListedMessages;
    std::function<Clock::time_point()> m_clock;
    LineSink m_onLine;
    MessageSink m_onMessage;
    AccountCheckResult m_result;
};
