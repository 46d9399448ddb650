#pragma once

// The IMAP client (RFC 9051, and RFC 3501 for IMAP4rev1 servers): what a check and a deletion of an
// IMAP account need. Host is the account's "Server" cell, imaps://host[:port] (TLS from the first byte,
// port 993, RFC 8314) or imap://host[:port] (port 143, then STARTTLS, which the server must offer and
// complete before anything names the user). Log-in by AUTHENTICATE (PLAIN, with SASL-IR's initial
// response where listed, RFC 4959) or LOGIN; INBOX examined read-only; unread UIDs by UID SEARCH;
// header fields and sizes by UID FETCH BODY.PEEK in pipelined batches, so nothing becomes read; the
// Trash by LIST and its special-use attribute (RFC 6154); a message moved by UID MOVE (RFC 6851), or
// by UID COPY, UID STORE and UID EXPUNGE (UIDPLUS, RFC 4315), never a bare EXPUNGE. Response codes
// (RFC 5530) reach the caller with the refusal; [ALERT] texts are kept for it. Like the socket
// component it stands on, every operation waits while the application processes its messages.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/ImapData.h"
#include "imap/ImapResponse.h"
#include "imap/SaslMechanism.h"
#include "net/Psock.h"
#include "net/ServerCell.h"
#include "platform/core/Exception.h"

namespace ImapText
{
inline constexpr char InvalidServer[] = "Invalid server: "; // + the cell
inline constexpr char AuthenticationFailed[] = "Authentication failed";
inline constexpr char NoStartTls[] = "Server does not offer STARTTLS";
inline constexpr char StartTlsRefused[] = "STARTTLS refused: "; // + the server's text
inline constexpr char UnrequestedData[] = "Unrequested data from the server";
inline constexpr char LoginDisabled[] = "Server does not allow log-in (LOGINDISABLED)";
inline constexpr char NotImap[] = "Not an IMAP greeting: ";     // + the line
inline constexpr char Bye[] = "Server closed the connection: "; // + the server's text
inline constexpr char InvalidResponse[] = "Invalid IMAP response";
inline constexpr char ResponseTooLarge[] = "IMAP response too large";
inline constexpr char WrongTag[] = "IMAP response with a wrong tag";
inline constexpr char TooManyResponses[] = "Too many IMAP responses";
inline constexpr char UnaskedMessage[] = "FETCH response for a message not asked for";
inline constexpr char NoUidValidity[] = "Mailbox without UIDVALIDITY";
inline constexpr char Refused[] = " refused: "; // command + this + text
inline constexpr char NoMoveOrUidplus[] = "Server offers neither MOVE nor UIDPLUS";
inline constexpr char NoTrash[] = "No Trash mailbox";
inline constexpr char NoMechanism[] = "Server does not offer AUTHENTICATE ";           // + the mechanism
inline constexpr char InvalidMailbox[] = "Mailbox name that no quoted string holds: "; // + the name
} // namespace ImapText

// The server said NO, BAD or BYE. Code is its response code in upper case ("AUTHENTICATIONFAILED",
// "UNAVAILABLE", ...; empty for none), Text its human-readable text.
class EImapRefusal : public Exception
{
public:
    EImapRefusal(std::string message, std::string code, std::string text)
        : Exception(std::move(message)), m_code(std::move(code)), m_text(std::move(text))
    {
    }
    const std::string& Code() const { return m_code; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_code;
    std::string m_text;
};

enum class ImapSecurity
{
    Implicit, // imaps://
    StartTls  // imap://: STARTTLS required
};

struct MailboxState
{
    std::uint32_t uidValidity = 0;
    std::uint32_t exists = 0;
};

class ImapClient : public TPowersock
{
public:
    explicit ImapClient(TComponent* owner = nullptr);
    // Closes a connection that is still open, without LOGOUT.
    ~ImapClient() override;

    std::string UserID;
    std::string Password;
    // The mechanism to log in with; none: PLAIN with UserID and Password, LOGIN where the server lists
    // no AUTH=PLAIN or refuses the AUTHENTICATE without naming the credentials.
    std::unique_ptr<imap::SaslMechanism> Mechanism;
    // Not empty (and no Mechanism): the log-in is this OAuth2 access token's, by OAUTHBEARER where the
    // server lists it, else XOAUTH2; never LOGIN or PLAIN. A refusal of the token raises ETokenRefused
    // (net/BearerSasl.h), a server that lists neither mechanism BearerText::NoMechanism.
    std::string BearerToken;

    // Connects, secures (TLS or STARTTLS), logs in and reads the capabilities again. Raises "Server
    // does not offer AUTHENTICATE " and the name for a Mechanism that the server does not list,
    // "Invalid server: " and the cell (nothing sent), "Authentication failed" (credentials empty or
    // holding a NUL, CR or LF: nothing sent; or refused, as EImapRefusal with the code), EImapRefusal
    // for any other refusal of the log-in or a BYE greeting, "Server does not offer STARTTLS" (also for
    // a PREAUTH greeting in the clear), "STARTTLS refused: ", "Unrequested data from the server" (bytes
    // after the STARTTLS reply), "Server does not allow log-in (LOGINDISABLED)", "Not an IMAP greeting:
    // ", the reading failures below, or the socket's (the handshake and certificate among them). Any
    // failure closes the connection without LOGOUT.
    void Connect() override;
    // LOGOUT, then closes in any case; raises what the exchange raises.
    void Disconnect() override;
    // Closes an open connection without LOGOUT; an operation waiting on it fails "Connection closed".
    void Abort() override;

    // EXAMINE (read-only; nothing changes in the mailbox) or SELECT. Raises EImapRefusal, "Mailbox
    // without UIDVALIDITY", or the reading failures.
    MailboxState Examine(const std::string& mailbox = "INBOX");
    MailboxState Select(const std::string& mailbox = "INBOX");
    // UID SEARCH UNSEEN in the mailbox opened last: the UIDs in rising order, each once. More UIDs
    // than the mailbox holds is an "Invalid IMAP response".
    std::vector<std::uint32_t> SearchUnseen();
    // UID FETCH (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)]) for the UIDs, in
    // sets of at most kMaxSetBytes, all sent before the replies are read. `each` gets every message as
    // it comes (a UID that is gone gets nothing); what it raises ends the exchange and the connection.
    // Raises "FETCH response for a message not asked for" (a UID not asked, or a second time), and as
    // the others do.
    void FetchHeaders(const std::vector<std::uint32_t>& uids,
                      const std::function<void(const imap::FetchedMessage&)>& each);
    // LIST "" "*" (with RETURN (SPECIAL-USE) where LIST-EXTENDED and SPECIAL-USE are listed).
    std::vector<imap::ListEntry> ListMailboxes();
    // The Trash's name among ListMailboxes(); raises "No Trash mailbox".
    std::string FindTrash();
    // Moves one message of the selected mailbox: UID MOVE, else UID COPY + UID STORE +FLAGS.SILENT
    // (\Deleted) + UID EXPUNGE of that UID alone. Raises "Server offers neither MOVE nor UIDPLUS"
    // before sending anything, EImapRefusal, or the reading failures.
    void MoveMessage(std::uint32_t uid, const std::string& mailbox);
    // UID STORE +FLAGS.SILENT (\Seen) on the UIDs of the selected mailbox, in sets of at most
    // kMaxSetBytes: the messages become read, and nothing else changes. A UID that is gone is passed
    // over by the server. Raises EImapRefusal, or the reading failures.
    void MarkSeen(const std::vector<std::uint32_t>& uids);

    // IDLE (RFC 2177) in the mailbox opened last, until the server tells of a change in it (EXISTS,
    // EXPUNGE, FETCH) or `wait` has passed with none; then DONE and its reply, within ReadLnTimeOut.
    // While it waits no line deadline holds: `wait` is the only one. Whether the server told of a
    // change. Raises EImapRefusal when IDLE is refused, "Too many IMAP responses" for more than
    // kUntaggedSlack untagged responses in one IDLE, and the reading failures.
    bool Idle(std::chrono::milliseconds wait);

    // Listed in the latest capabilities (upper case, "AUTH=PLAIN").
    bool HasCapability(std::string_view capability) const;
    const std::vector<std::string>& Capabilities() const { return m_capabilities; }
    // [ALERT] texts of this connection, each once, in the order they came.
    const std::vector<std::string>& Alerts() const { return m_alerts; }
    ImapSecurity Security() const { return m_security; }
    // "host:port" of the cell: the trusted certificates' key.
    std::string ServerName() const;

    // What a FETCH set may hold, in bytes (a command line stays under 8 KB).
    static constexpr std::size_t kMaxSetBytes = 7000;
    // Untagged responses a command may get beyond those it asked for.
    static constexpr std::size_t kUntaggedSlack = 1000;
    // Mailboxes in one listing.
    static constexpr std::size_t kMaxMailboxes = 10000;

    // Reads one response (its lines and literals, each bounded) and parses it. Raises "IMAP response
    // too large", "Invalid IMAP response", and the socket's reading failures.
    imap::Response ReadResponse();

protected:
    std::string RemoteHost() const override { return m_server.host; }
    std::int32_t RemotePort() const override { return m_port; }

private:
    using Untagged = std::function<void(const imap::Response&)>;
    void AimAtServer();
    std::string NextTag();
    // Sends the command and reads until its tagged response, which it returns; every untagged
    // response goes to `each` (at most `limit`, the count asked for, and kUntaggedSlack more). A BYE, a wrong
    // tag or a continuation that nobody asked for raises.
    imap::Response Run(const std::string& command, const Untagged& each, std::size_t limit = 0);
    // Reads until the tagged response of `tag`, as Run does.
    imap::Response AwaitTagged(const std::string& tag, const Untagged& each = nullptr, std::size_t limit = 0);
    // Sends the pieces, waiting for "+" between them; returns false (with the tagged answer in
    // `done`) when the server answers before a "+".
    bool SendPieces(const std::string& tag, const std::vector<std::string>& pieces, imap::Response& done);
    // Reads the next response for the tags outstanding; checks a tagged one's tag; keeps alerts.
    imap::Response ReadFor(const std::vector<std::string>& tags);
    void Note(const imap::Response& response);
    // Raises EImapRefusal unless the response is OK.
    void RequireOk(const imap::Response& response, const std::string& command);
    void AskCapabilities();
    void TakeCapabilities(const imap::Response& response);
    void NegotiateStartTls();
    void LogIn();
    bool Authenticate(imap::SaslMechanism& mechanism, imap::Response& done);
    void LoginCommand();
    MailboxState Open(const std::string& verb, const std::string& mailbox);
    void Drop();

    ServerCell m_server;
    std::int32_t m_port = 0;
    ImapSecurity m_security = ImapSecurity::Implicit;
    std::vector<std::string> m_capabilities;
    bool m_haveCapabilities = false;
    std::vector<std::string> m_alerts;
    std::uint32_t m_tagCounter = 0;
    std::uint32_t m_exists = 0; // of the mailbox opened last
    bool m_loggingOut = false;
};
