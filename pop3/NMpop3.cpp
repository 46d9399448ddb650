#include "pop3/NMpop3.h"

#include <algorithm>
#include <exception>

#include "net/BearerSasl.h"
#include "net/StlsServers.h"
#include "platform/core/Conversions.h"
#include "platform/core/Exception.h"
#include "platform/core/ScopeExit.h"
#include "platform/core/TextCodec.h"
#include "pop3/ImapGreeting.h"
#include "pop3/MailboxListing.h"
#include "pop3/ReplyText.h"
#include "pop3/ResponseCode.h"
#include "pop3/SummaryLine.h"

namespace
{
[[noreturn]] void authenticationFailed()
{
    throw Exception(NMpop3Text::AuthenticationFailed);
}

// A line break in a credential would end the USER or PASS line early and put the rest of the
// credential on the wire as a command of its own.
bool fitsOnOneLine(const std::string& text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}

// A cell cannot be typed with a NUL in it; one in a hand-written file ends the credential there, as
// it always has, and never reaches the wire.
std::string upToNul(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

// What goes on the wire for a credential: the cell's cp1252 text as UTF-8, which servers compare
// today (RFC 6856); ASCII stays as it is.
std::string onTheWire(const std::string& credential)
{
    return fromAnsi(upToNul(credential)).toUtf8().toStdString();
}

// A SASL challenge ("+ " and its base64, or a bare "+"), which is no "+OK".
bool isChallenge(const std::string& reply)
{
    const std::string line = withoutLineEnd(reply);
    return line == "+" || line.rfind("+ ", 0) == 0;
}

// Whether a CAPA line "SASL m1 m2 ..." lists the mechanism (names in any case).
bool saslListed(const std::string& line, const std::string& mechanism)
{
    if (!CapaLineNames(line, "SASL"))
        return false;
    const std::string words = asciiUpper(withoutLineEnd(line));
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        if (words.compare(at, end - at, mechanism) == 0)
            return true;
        at = end + 1;
    }
    return false;
}
} // namespace

bool Pop3ReplyAccepted(const std::string& reply)
{
    return NthWord(reply, ' ', 1).find("+OK") != std::string::npos;
}

bool CapaLineNames(const std::string& line, const std::string& capability)
{
    return asciiUpper(withoutLineEnd(NthWord(line, ' ', 1))) == capability;
}

TNMPOP3::TNMPOP3(TComponent* owner) : TPowersock(owner), UUProcessor(this)
{
    Port = 110;
    OnAbortCleanup = [this](TComponent* sender) { ResetConnection(sender); };
}

TNMPOP3::~TNMPOP3()
{
    BeginDestroy();
    // The socket's own destructor cannot reach this class's Abort any more.
    try {
        Abort();
    } catch (...) {
    }
}

void TNMPOP3::Connect()
{
    const bool token = !BearerToken.empty();
    if (token && !bearersasl::fits(onTheWire(UserID), BearerToken))
        authenticationFailed();
    for (bool asked = false; !token && (Password.empty() || UserID.empty()); asked = true) {
        if (!OnAuthenticationNeeded)
            authenticationFailed();
        // Asked once already: the server's refusal of what is still empty is the log-in's failure.
        if (asked)
            break;
        if (!askHandler(OnAuthenticationNeeded))
            authenticationFailed();
    }
    if (!token && (!fitsOnOneLine(UserID) || !fitsOnOneLine(Password)))
        authenticationFailed();
    AimAtServer();

    const bool wasBusy = Busy;
    Busy = true;
    m_pipelining = false;
    m_loginDelay = 0;
    m_loginDelayListed = false;
    m_loginDelayAfterLogIn = false;
    m_refusedForLoginDelay = false;
    m_responseCodes = false;
    bool loggedIn = false;
    bool refused = false;
    std::exception_ptr failure;
    try {
        // Bytes left from an earlier connection are no greeting of this one.
        if (!Connected)
            InBuffer.Clear();
        TPowersock::Connect();
        try {
            if (m_security == Pop3Security::Implicit)
                StartTls(m_server.host, ServerName());
            std::string greeting;
            ReadLn(greeting);
            if (!Pop3ReplyAccepted(greeting))
                throw Exception(isImapGreeting(greeting) ? imapGreetingFailure(m_server, m_port) : greeting);
            if (m_security != Pop3Security::Implicit)
                NegotiateStls();
            else
                AskCapabilities();
            // Never a password below the security asked for, whatever happened above.
            if (m_security != Pop3Security::Opportunistic && !Secure)
                throw Exception(NMpop3Text::NoStls);
            if (token)
                LogInWithToken(refused);
            else
                LogIn(refused);
            // Its failure (a listing that never ends) is the connection's, before anything is listed.
            AskLoginDelayAfterLogIn();
            loggedIn = true;
            std::string reply;
            Transaction("STAT", reply);
            if (!Pop3ReplyAccepted(reply))
                throw Exception(reply);
            m_mailCount = StrToIntDef(NthWord(reply, ' ', 2), 0);
        } catch (...) {
            failure = std::current_exception();
            if (refused) {
                // Many servers close at once after a refusal; whatever the QUIT meets then, the
                // refusal is what the user must hear about.
                try {
                    if (Connected)
                        Disconnect();
                    else
                        TPowersock::Disconnect();
                } catch (...) {
                }
            } else if (Connected) {
                // A failure of the QUIT exchange is the one the caller gets, as after a cancel.
                Disconnect();
            } else {
                // A connection that has already ended takes no QUIT: what ended it is the failure to
                // report, not the send that could no longer go out.
                try {
                    TPowersock::Disconnect();
                } catch (...) {
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!wasBusy)
        Busy = false;
    if (loggedIn)
        fire(OnConnect, this);
    if (failure)
        std::rethrow_exception(failure);
}

void TNMPOP3::AimAtServer()
{
    ServerCell cell;
    // An IMAP account's cell is no POP3 server's.
    if (!parseServerCell(Host, cell) || isImapScheme(cell.scheme))
        throw Exception(NMpop3Text::InvalidServer + Host);
    m_server = cell;
    m_port = cell.port != 0 ? cell.port : cell.scheme == ServerScheme::Pop3s ? 995 : Port;
    m_security =
        cell.scheme == ServerScheme::Pop3s || (cell.scheme == ServerScheme::None && (m_port & 0xFFFF) == 995)
            ? Pop3Security::Implicit
        : cell.scheme == ServerScheme::Pop3 ? Pop3Security::StlsRequired
                                            : Pop3Security::Opportunistic;
    // A server that has offered STLS once is asked for it from then on: a CAPA reply without it may
    // have lost its STLS line on the way, to have the password sent in the clear.
    if (m_security == Pop3Security::Opportunistic && stlsservers::remembered(ServerName()))
        m_security = Pop3Security::StlsRequired;
}

std::string TNMPOP3::ServerName() const
{
    return m_server.host + ":" + IntToStr(m_port);
}

std::string TNMPOP3::ServerNameOf(const std::string& cell, std::int32_t defaultPort)
{
    ServerCell parsed;
    if (!parseServerCell(cell, parsed) || isImapScheme(parsed.scheme))
        return {};
    const std::int32_t port = parsed.port != 0                       ? parsed.port
                              : parsed.scheme == ServerScheme::Pop3s ? 995
                                                                     : defaultPort;
    return parsed.host + ":" + IntToStr(port);
}

TNMPOP3::Capabilities TNMPOP3::ReadCapabilities()
{
    Capabilities listed;
    std::string reply;
    Transaction("CAPA", reply);
    if (!Pop3ReplyAccepted(reply))
        return listed; // a server without CAPA (RFC 1939 alone) is spoken to as before
    listed.answered = true;
    // A server names a few capabilities; a listing that goes on is no listing, and might never end.
    constexpr int kMaxCapaLines = 100;
    for (int lines = 0;; ++lines) {
        std::string line;
        ReadLn(line);
        if (line == ".\r\n" || line == ".\n")
            break;
        if (lines >= kMaxCapaLines) {
            // The rest of it is still coming, and would be read as the replies to what follows.
            ResetConnection(this);
            throw Exception(NMpop3Text::InvalidCapa);
        }
        listed.stls = listed.stls || CapaLineNames(line, "STLS");
        listed.pipelining = listed.pipelining || CapaLineNames(line, "PIPELINING");
        listed.oauthBearer = listed.oauthBearer || saslListed(line, "OAUTHBEARER");
        listed.xoauth2 = listed.xoauth2 || saslListed(line, "XOAUTH2");
        listed.responseCodes = listed.responseCodes || CapaLineNames(line, "RESP-CODES") ||
                               CapaLineNames(line, "AUTH-RESP-CODE");
        if (const std::int32_t seconds = capaLoginDelay(line); seconds >= 0)
            listed.loginDelay = seconds;
    }
    return listed;
}

bool TNMPOP3::AskCapabilities()
{
    // The latest CAPA reply of the connection counts, and a refused one lists nothing.
    m_pipelining = false;
    m_loginDelay = 0;
    m_loginDelayListed = false;
    m_responseCodes = false;
    m_oauthBearer = false;
    m_xoauth2 = false;
    const Capabilities listed = ReadCapabilities();
    m_pipelining = listed.pipelining;
    m_oauthBearer = listed.oauthBearer;
    m_xoauth2 = listed.xoauth2;
    m_responseCodes = listed.responseCodes;
    m_loginDelay = std::max(listed.loginDelay, 0);
    m_loginDelayListed = listed.loginDelay >= 0;
    return listed.stls;
}

void TNMPOP3::AskLoginDelayAfterLogIn()
{
    // A delay listed before the log-in is provisional (RFC 2449): where it may be the user's own, the
    // server tells it after the log-in. A server that lists none before is not asked again.
    if (!m_loginDelayListed)
        return;
    const Capabilities listed = ReadCapabilities();
    // A refused CAPA leaves the provisional delay standing; one that lists none asks for none.
    if (!listed.answered)
        return;
    m_loginDelay = std::max(listed.loginDelay, 0);
    m_loginDelayAfterLogIn = true;
}

void TNMPOP3::NegotiateStls()
{
    if (!AskCapabilities()) {
        if (m_security == Pop3Security::StlsRequired)
            throw Exception(NMpop3Text::NoStls);
        return;
    }
    stlsservers::remember(ServerName());
    std::string reply;
    Transaction("STLS", reply);
    if (!Pop3ReplyAccepted(reply))
        throw Exception(NMpop3Text::StlsRefused + reply);
    // Bytes after the reply came before the handshake, in the clear, from anyone on the path: they
    // are no reply to anything, and the connection they came on is not to be trusted.
    if (InBuffer.Size() > 0) {
        ResetConnection(this);
        throw Exception(NMpop3Text::UnrequestedData);
    }
    // What the server said before the upgrade is forgotten (RFC 2595): anyone on the path could have
    // written it. What it offers now is asked again on the secure connection.
    m_pipelining = false;
    StartTls(m_server.host, ServerName());
    AskCapabilities();
}

void TNMPOP3::LogIn(bool& refused)
{
    // Whatever the reply test or the failed-log-in handler raises ends the log-in as refused; the
    // socket's own failures (the exchanges) do not.
    const auto check = [&](const std::string& reply, int& attempts) {
        try {
            return CheckLoginReply(reply, attempts);
        } catch (...) {
            refused = true;
            throw;
        }
    };
    int attempts = 0;
    bool accepted = false;
    while (!accepted) {
        // The failed-log-in handler may have supplied new credentials.
        if (!fitsOnOneLine(UserID) || !fitsOnOneLine(Password)) {
            refused = true;
            authenticationFailed();
        }
        std::string reply;
        Transaction("USER " + onTheWire(UserID), reply);
        accepted = check(reply, attempts);
        if (accepted) {
            Transaction("PASS " + onTheWire(Password), reply);
            accepted = check(reply, attempts);
        }
        ++attempts;
    }
}

void TNMPOP3::LogInWithToken(bool& refused)
{
    // A token is as good as a password to whoever reads it, and it only ever goes by SASL.
    if (!Secure)
        throw Exception(BearerText::NeedsTls);
    const auto mechanism = bearersasl::choose(m_oauthBearer, m_xoauth2);
    if (!mechanism)
        throw Exception(BearerText::NoMechanism);
    // The two-step form: a real token passes the 255 octets an AUTH line may carry (RFC 5034), and
    // some servers refuse an initial response.
    std::string reply;
    Transaction(std::string("AUTH ") + bearersasl::name(*mechanism), reply);
    if (!isChallenge(reply)) {
        refused = true;
        authenticationFailed();
    }
    Transaction(bearersasl::base64(bearersasl::initialResponse(*mechanism, onTheWire(UserID), BearerToken)),
                reply);
    bool errorChallenged = false;
    if (isChallenge(reply)) {
        // The server's error (a JSON status): answered so that it sends its final refusal.
        errorChallenged = true;
        Transaction(bearersasl::base64(bearersasl::errorAnswer(*mechanism)), reply);
        if (isChallenge(reply)) {
            // Out of step: cancelled (RFC 5034 section 4), and a server that goes on is left.
            refused = true;
            Transaction("*", reply);
            if (isChallenge(reply))
                ResetConnection(this);
            throw Exception(BearerText::OutOfStep);
        }
    }
    if (Pop3ReplyAccepted(reply))
        return;
    refused = true;
    // A refusal the server names by another code than [AUTH] is the server's, not the token's.
    if (m_responseCodes && !errorChallenged) {
        const std::string code = responseCode(reply);
        if (!code.empty() && code != "AUTH")
            if (const std::string why = loginRefusal(reply); !why.empty()) {
                m_refusedForLoginDelay = code == "LOGIN-DELAY";
                throw Exception(why);
            }
    }
    throw ETokenRefused();
}

bool TNMPOP3::CheckLoginReply(const std::string& reply, int& attempts)
{
    if (Pop3ReplyAccepted(reply))
        return true;
    // Elsewhere a bracketed word is the server's prose, and a refusal is what it always was.
    if (m_responseCodes) {
        if (const std::string why = loginRefusal(reply); !why.empty()) {
            m_refusedForLoginDelay = responseCode(reply) == "LOGIN-DELAY";
            throw Exception(why);
        }
    }
    if (attempts > 0 || !askHandler(OnAuthenticationFailed))
        authenticationFailed();
    ++attempts;
    return false;
}

std::string TNMPOP3::Transaction(const std::string& command, std::string& reply)
{
    // POP3 answers one command at a time. Bytes that wait before a command goes out are no reply to
    // it, and read as one they would put every later reply out of step.
    if (!Canceled && InBuffer.Size() > 0) {
        ResetConnection(this);
        throw Exception(NMpop3Text::UnrequestedData);
    }
    return TPowersock::Transaction(command, reply);
}

void TNMPOP3::Disconnect()
{
    try {
        std::string reply;
        Transaction("QUIT", reply);
        if (!Pop3ReplyAccepted(reply))
            throw Exception(reply);
    } catch (...) {
        TPowersock::Disconnect();
        throw;
    }
    TPowersock::Disconnect();
}

void TNMPOP3::GetSummary(std::int32_t n)
{
    if (Busy)
        return;
    Busy = true;
    const ScopeExit notBusy([this] { Busy = false; });

    CertifyConnect();
    fire(OnRetrieveStart, this);
    std::string reply;
    Transaction("TOP " + IntToStr(n) + " 0", reply);
    ReadSummaryHeader(reply);

    Transaction("LIST " + IntToStr(n), reply);
    Summary.Bytes = MessageSize(NthWord(reply, ' ', 3));
    StatusMessage(1, NMpop3Text::SummaryRetrieved);
    fire(OnRetrieveEnd, this);
}

void TNMPOP3::ReadSummaryHeader(const std::string& reply)
{
    if (!Pop3ReplyAccepted(reply))
        throw Exception(reply);

    Summary.Header.Clear();
    Summary.Subject.clear();
    Summary.From.clear();
    Summary.MessageId.clear();
    std::size_t blockBytes = 0;
    for (;;) {
        std::string line;
        ReadLn(line);
        const SummaryLine applied = applySummaryLine(Summary, std::move(line), blockBytes);
        if (applied == SummaryLine::End)
            break;
        if (applied == SummaryLine::TooLarge) {
            // The rest of the block is still coming: only a new connection is in step again.
            ResetConnection(this);
            throw Exception(NMpop3Text::HeaderTooLarge);
        }
    }
}

void TNMPOP3::GetSummaries(const std::vector<std::int32_t>& numbers,
                           const std::function<void(std::int32_t)>& each)
{
    if (Busy)
        return;
    Busy = true;
    const ScopeExit notBusy([this] { Busy = false; });

    CertifyConnect();
    const std::size_t window = m_pipelining ? kPipelineWindow : 1;
    std::size_t sent = 0;
    std::size_t done = 0;
    try {
        for (; done < numbers.size(); ++done) {
            // Topped up once half the window is answered, so that the server always has commands
            // waiting while the replies travel back.
            if (sent - done <= window / 2 && sent < numbers.size()) {
                std::vector<std::string> batch;
                while (sent < numbers.size() && sent - done < window)
                    batch.push_back("TOP " + IntToStr(numbers[sent++]) + " 0");
                if (sent - batch.size() == done)
                    SendCommands(batch); // nothing is awaited: any byte waiting now answers nothing
                else
                    WriteCommands(batch);
            }
            fire(OnRetrieveStart, this);
            std::string reply;
            ReadLn(reply);
            ReadSummaryHeader(reply);
            StatusMessage(1, NMpop3Text::SummaryRetrieved);
            fire(OnRetrieveEnd, this);
            each(numbers[done]);
        }
    } catch (...) {
        // Replies still on their way would answer whatever this connection sends next.
        if (sent > done + 1 && Connected)
            ResetConnection(this);
        throw;
    }
}

void TNMPOP3::SendCommands(const std::vector<std::string>& commands)
{
    if (!Canceled && InBuffer.Size() > 0) {
        ResetConnection(this);
        throw Exception(NMpop3Text::UnrequestedData);
    }
    WriteCommands(commands);
}

void TNMPOP3::WriteCommands(const std::vector<std::string>& commands)
{
    std::string lines;
    for (const std::string& command : commands)
        lines += command + "\r\n";
    if (!lines.empty())
        Write(lines);
}

void TNMPOP3::DeleteMailMessage(std::int32_t n)
{
    if (Busy)
        return;
    {
        Busy = true;
        const ScopeExit notBusy([this] { Busy = false; });
        CertifyConnect();
        std::string reply;
        Transaction("DELE " + IntToStr(n), reply);
        // Exact, unlike the reply test of the other commands; a bare "+OK" (RFC 1939 allows it) counts. A
        // reply's pieces are split at blanks only, so a reply that is one word carries its line end.
        if (withoutLineEnd(NthWord(reply, ' ', 1)) != "+OK") {
            fire(OnFailure, this);
            throw Exception(reply);
        }
    }
    // Not busy any more: the handler may start the next operation.
    fire(OnSuccess, this);
}

void TNMPOP3::Abort()
{
    if (Canceled || !Connected)
        return;
    if (Busy) {
        // The waiting operation ends with the socket's abort failure and clears Busy itself.
        Cancel();
        return;
    }
    TPowersock::Disconnect();
    InBuffer.Clear();
}

void TNMPOP3::ResetConnection(TComponent*)
{
    TPowersock::Disconnect();
    InBuffer.Clear();
}
