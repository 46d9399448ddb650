#pragma once

// "Marker som læst" on the new-mail notification: \Seen set on the messages that it announced, of one
// IMAP account, through a short connection of their own. They are found by UIDVALIDITY and UID; a
// mailbox whose UIDVALIDITY has changed since they were listed has nothing marked, as its UIDs name
// other messages now. The log-in is the deletion's (AccountDeletion), with its password or token; the
// connection ends with LOGOUT, never CLOSE or EXPUNGE, which would remove what others marked deleted.
// It touches no window.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/AccountDeletion.h"

// Why nothing was marked, for the user.
namespace SeenText
{
inline constexpr char MailboxChanged[] = "Indbakken er \xE6ndret p\xE5 serveren, siden beskederne kom (ny "
                                         "UIDVALIDITY); ingen er markeret som l\xE6st.";
} // namespace SeenText

struct SeenResult
{
    // The server took the STORE: the messages are read now (those it still held).
    bool marked = false;
    // The unique ids of the messages marked: those under INBOX's UIDVALIDITY.
    std::vector<std::string> markedIds;
    // Set when the log-in went through, also when the marking failed after it.
    std::optional<LoggedIn> loggedIn;
    // Why nothing was marked, on one line in the program's code page: SeenText's, or the failure's text
    // as a check shows it. Empty when marked.
    std::string reason;
};

class SeenMarking
{
public:
    using Clock = AccountDeletion::Clock;

    // messages: those the notification announced, all of one IMAP account (their account, as a check
    // listed them); clock: the time a log-in is stamped with.
    SeenMarking(std::vector<MessageIdentity> messages, std::function<Clock::time_point()> clock);

    // Where the password comes from when the messages hold none, as for the deletion.
    void setPasswordSource(std::function<std::string()> fetchPassword)
    {
        m_fetchPassword = std::move(fetchPassword);
    }
    // Where the account's bearer token comes from, as for the deletion (and renewed as there).
    void setTokenSource(std::function<std::optional<TokenLogIn>(bool renew)> fetchToken)
    {
        m_fetchToken = std::move(fetchToken);
    }

    // Marks the messages with an IMAP client of its own that takes the settings' deadlines and
    // certificate word, as the deletion's does. Raises nothing: any failure drops the connection and is
    // returned with its reason.
    SeenResult run(const TNMPOP3& settings);

private:
    // One log-in and marking; tokenRefused: it failed on a refused token.
    SeenResult markOnce(AccountDeletion& logIn, const TNMPOP3& settings, bool& tokenRefused);

    std::vector<MessageIdentity> m_messages;
    std::function<Clock::time_point()> m_clock;
    std::function<std::string()> m_fetchPassword;
    std::function<std::optional<TokenLogIn>(bool)> m_fetchToken;
};

// "Kontoen «NAME»: beskederne kunne ikke markeres som læst: REASON", the failure's notification.
std::string seenFailureText(const std::string& name, const std::string& reason);
