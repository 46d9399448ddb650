#pragma once

// The POP3 client (RFC 1939): log-in with USER and PASS, the mailbox count from STAT, a message's
// header lines and size from TOP n 0 and LIST n, DELE, and QUIT; where the server lists PIPELINING
// (RFC 2449), the headers of many messages with their TOP commands sent ahead of the replies. It stands on
// the socket component's line operations and, like them, waits while the application processes its messages.
// Host is an account's "Server" cell, [pop3s://|pop3://]host[:port]: TLS from the first byte
// (RFC 8314) for pop3s:// and port 995, STLS (RFC 2595) when the server lists it in CAPA (RFC 2449)
// and required for pop3:// and for a bare host whose server has once listed it. A refused log-in is
// named by its response code where the server lists RESP-CODES or AUTH-RESP-CODE (RFC 2449, RFC 3206);
// the pace of log-ins a server asks for (LOGIN-DELAY) is told to the caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/Psock.h"
#include "net/ServerCell.h"
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/StringList.h"
#include "pop3/NMExtstr.h"
#include "pop3/NMUUE.h"
#include "pop3/Summary.h"

namespace NMpop3Text
{
inline constexpr char AuthenticationFailed[] = "Authentication failed";       // Exception
inline constexpr char SummaryRetrieved[] = "Summary Retrieved";               // status 1
inline constexpr char HeaderTooLarge[] = "Message header too large";          // Exception
inline constexpr char UnrequestedData[] = "Unrequested data from the server"; // Exception
inline constexpr char InvalidServer[] = "Invalid server: ";                   // Exception, + the cell
inline constexpr char NoStls[] = "Server does not offer STLS";                // Exception
inline constexpr char StlsRefused[] = "STLS refused: ";                       // Exception, + the reply
inline constexpr char InvalidCapa[] = "Invalid CAPA reply";                   // Exception
} // namespace NMpop3Text

using TListEvent = Event<std::int32_t /*Msg*/, std::int32_t /*Size*/>;

// A mail message record that the client creates and frees; nothing in this system fills it.
class TMailMessage : public TPersistent
{
public:
    TExStringList Body;
    TStringList Head;
    TStringList Attachments;
    std::string From;
    std::string Subject;
    std::string MessageId;
};

// The reply test of every POP3 reply but DELE's: the first blank-separated piece contains "+OK".
bool Pop3ReplyAccepted(const std::string& reply);
// A line of a CAPA listing names the capability (its first word, in any case).
bool CapaLineNames(const std::string& line, const std::string& capability);

// What an account's cell asks of the connection.
enum class Pop3Security
{
    Opportunistic, // a bare host on any port but 995: STLS when the server lists it
    StlsRequired,  // pop3://, or a bare host whose server has listed STLS before
    Implicit       // pop3s://, or port 995
};

class TNMPOP3 : public TPowersock
{
public:
    // Port 110; installs ResetConnection as the socket's OnAbortCleanup.
    explicit TNMPOP3(TComponent* owner = nullptr);
    // Closes a connection that is still open, without QUIT.
    ~TNMPOP3() override;

    // ---- Published
    std::string UserID;
    std::string Password;
    // Not empty: the log-in is this OAuth2 access token's (AUTH OAUTHBEARER or XOAUTH2, as the
    // server's CAPA SASL line lists them, over TLS only), never USER and PASS. A refused token raises
    // ETokenRefused (net/BearerSasl.h); a server that lists neither mechanism, or a connection
    // without TLS, fails with BearerText's texts before the token goes out.
    std::string BearerToken;
    bool DeleteOnRead = false;  // read by nothing
    std::string AttachFilePath; // read by nothing
    // Hides the socket's own connect event: this one means that the log-in and STAT are done.
    TNotifyEvent OnConnect;
    THandlerEvent OnAuthenticationNeeded;
    THandlerEvent OnAuthenticationFailed;
    TNotifyEvent OnReset; // never fired
    TListEvent OnList;    // never fired
    TNotifyEvent OnRetrieveStart;
    TNotifyEvent OnRetrieveEnd;
    TNotifyEvent OnSuccess;
    TNotifyEvent OnFailure;

    // ---- Owned objects
    TNMUUProcessor UUProcessor;
    TSummary Summary;
    TMailMessage MailMessage;

    // ---- State
    // A POP3 operation is running: GetSummary and DeleteMailMessage entered now do nothing.
    bool Busy = false;
    // The count of the last successful STAT; no operation resets it.
    std::int32_t MailCount() const { return m_mailCount; }
    // The "host:port" that a client with this default port names the server of the cell by (the trust
    // store's and the STLS servers' key); empty for a cell that does not parse or names IMAP.
    static std::string ServerNameOf(const std::string& cell, std::int32_t defaultPort);

    // ---- Operations
    // Logs in (greeting, TLS as Host asks, USER, PASS, at most two attempts; CAPA again where the one
    // before listed LOGIN-DELAY) and reads MailCount with STAT, then fires OnConnect, also after a
    // refused STAT. Raises Exception "Authentication failed" (credentials missing, holding a line
    // break, or refused), the refusal named by its response code ("Server asks for a pause between
    // log-ins: ", "Mailbox in use: ", "Server temporarily unavailable: ", "Server refused the log-in: ",
    // each with the server's text; only where the server's CAPA lists RESP-CODES or AUTH-RESP-CODE),
    // "Invalid CAPA reply" (a listing that goes on), "Invalid server: " and Host (a cell that does not
    // parse; nothing is sent), Exception with the server's line (greeting or STAT refused), "Server does
    // not offer STLS", "STLS refused: " and the reply, "Unrequested data from the server" (bytes after
    // the STLS reply), or the socket's failures (the handshake and the certificate among them). A
    // failure after the connection opened sends QUIT and closes; a connection that has ended by then is
    // closed without QUIT. No USER or PASS goes out before the connection is as secure as the cell, or
    // the server's CAPA, calls for. After a refused log-in the failure is "Authentication failed",
    // whatever that QUIT meets.
    void Connect() override;
    // Refuses, and drops the connection, when received bytes wait unread before the command goes
    // out: they answer no command of ours. Otherwise as the socket's.
    std::string Transaction(const std::string& command, std::string& reply) override;
    // QUIT, then closes in any case. Raises Exception with the reply line when QUIT is refused.
    void Disconnect() override;
    // Fills Summary for message n from TOP n 0 and LIST n. Does nothing while Busy. Raises
    // Exception "Not Connected", Exception with a refused TOP reply, EConvertError for a LIST reply
    // without a size, or the socket's failures.
    void GetSummary(std::int32_t n);
    // The header blocks of the messages, in the order given: TOP n 0 for each, with up to
    // kPipelineWindow commands ahead of the replies where the server lists PIPELINING, otherwise one at a
    // time. After each block is read into Summary (Bytes untouched), `each` is called with its number;
    // what it raises ends the run. Does nothing while Busy. Raises as GetSummary's TOP does; a failure
    // with commands still unanswered drops the connection without QUIT, as the replies would put every
    // later exchange out of step.
    void GetSummaries(const std::vector<std::int32_t>& numbers,
                      const std::function<void(std::int32_t)>& each);
    // Sends the command lines (each without its line end) in one write, for their replies to be read in
    // order with ReadLn: several only where the server lists PIPELINING. Refuses, as Transaction does,
    // when received bytes wait unread.
    void SendCommands(const std::vector<std::string>& commands);
    // DELE n; OnFailure then Exception with the reply unless its first piece, without a line end,
    // is exactly "+OK", else OnSuccess. Does nothing while Busy. Raises "Not Connected" and the socket's
    // failures too.
    void DeleteMailMessage(std::int32_t n);
    // While an operation waits: cancels it. Otherwise closes an open connection without QUIT.
    void Abort() override;
    // The socket's clean-up after a cancel: closes without QUIT and forgets unread bytes.
    void ResetConnection(TComponent* Sender);

    // The security the last Connect asked for.
    Pop3Security Security() const { return m_security; }
    // The server listed PIPELINING in its CAPA reply, at the security the connection has now.
    bool Pipelining() const { return m_pipelining; }
    // The seconds that the server's latest CAPA reply of this connection asks between log-ins
    // (LOGIN-DELAY); 0 when it asked for none. Where the CAPA before the log-in lists one, CAPA is asked
    // again after the log-in, and its answer counts (RFC 2449: the one before is provisional).
    std::int32_t LoginDelay() const { return m_loginDelay; }
    // LoginDelay is the answer of a CAPA after the log-in, not the provisional one.
    bool LoginDelayAfterLogIn() const { return m_loginDelayAfterLogIn; }
    // The last Connect's log-in was refused with the response code [LOGIN-DELAY] (RFC 2449): the
    // server's pause has begun again.
    bool RefusedForLoginDelay() const { return m_refusedForLoginDelay; }
    // The most commands that GetSummaries has sent ahead of their replies.
    static constexpr std::size_t kPipelineWindow = 64;

protected:
    std::string RemoteHost() const override { return m_server.host; }
    std::int32_t RemotePort() const override { return m_port; }

private:
    // Reads the cell in Host; raises "Invalid server: ". A bare host that has offered STLS before
    // (stlsservers) requires it.
    void AimAtServer();
    // "host:port" of the cell: the key of the trusted certificates and of the STLS servers.
    std::string ServerName() const;
    // The greeting is in; upgrades with STLS when the server lists it (and remembers that it did), or
    // fails when the cell, or the server's earlier offer, requires it and the server does not list it.
    void NegotiateStls();
    // What one CAPA reply lists; loginDelay -1 where it lists none.
    struct Capabilities
    {
        bool answered = false;
        bool stls = false;
        bool pipelining = false;
        bool responseCodes = false;
        bool oauthBearer = false; // on the SASL line
        bool xoauth2 = false;
        std::int32_t loginDelay = -1;
    };
    // CAPA and its listing; raises "Invalid CAPA reply" for one that goes on too long.
    Capabilities ReadCapabilities();
    // CAPA: remembers whether the server pipelines; true when it lists STLS. A refused CAPA lists
    // nothing.
    bool AskCapabilities();
    // CAPA again once logged in, for the delay of this user, where the one before listed a delay.
    void AskLoginDelayAfterLogIn();
    // The reply to TOP n 0 has been read: checks it and reads the header block into Summary.
    void ReadSummaryHeader(const std::string& reply);
    // The command lines in as few writes as they fit, without looking at what waits unread.
    void WriteCommands(const std::vector<std::string>& commands);
    // True when the reply passes the reply test; otherwise asks OnAuthenticationFailed once for a
    // second attempt (false) or raises "Authentication failed". A refusal that the server names by a
    // response code other than [AUTH] raises its own text at once: new credentials would not help.
    bool CheckLoginReply(const std::string& reply, int& attempts);
    // USER and PASS; sets refused when the server (or the handler) refused the log-in.
    void LogIn(bool& refused);
    // AUTH with the bearer token, OAUTHBEARER where the SASL line lists it, else XOAUTH2, only over
    // TLS; sets refused as LogIn does.
    void LogInWithToken(bool& refused);

    std::int32_t m_mailCount = 0;
    ServerCell m_server;
    std::int32_t m_port = 0;
    Pop3Security m_security = Pop3Security::Opportunistic;
    bool m_pipelining = false;
    std::int32_t m_loginDelay = 0;
    bool m_loginDelayListed = false;
    bool m_loginDelayAfterLogIn = false;
    bool m_refusedForLoginDelay = false;
    bool m_responseCodes = false;
    bool m_oauthBearer = false;
    bool m_xoauth2 = false;
};
