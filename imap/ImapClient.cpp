#include "imap/ImapClient.h"

#include <algorithm>
#include <limits>

#include "imap/ImapCommand.h"
#include "imap/TrashFolder.h"
#include "platform/core/Conversions.h"

using namespace imap;

namespace
{
// The fetch items of a check: the three header fields and the size.
constexpr char kFetchItems[] = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";

bool fitsInAString(const std::string& text)
{
    return text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
}

std::string withCode(const Response& r)
{
    return r.code.empty() ? r.text : "[" + r.code + "] " + r.text;
}

// Codes that say the log-in itself was refused, where LOGIN would only be refused again (RFC 5530).
bool finalLoginCode(const std::string& code)
{
    return code == "AUTHENTICATIONFAILED" || code == "AUTHORIZATIONFAILED" || code == "EXPIRED" ||
           code == "PRIVACYREQUIRED" || code == "CONTACTADMIN" || code == "UNAVAILABLE" || code == "INUSE";
}
} // namespace

ImapClient::ImapClient(TComponent* owner) : TPowersock(owner)
{
    Port = 993;
    OnAbortCleanup = [this](TComponent*) { Drop(); };
}

ImapClient::~ImapClient()
{
    BeginDestroy();
    try {
        Abort();
    } catch (...) {
    }
}

void ImapClient::AimAtServer()
{
    ServerCell cell;
    if (!parseServerCell(Host, cell) || !isImapScheme(cell.scheme))
        throw Exception(ImapText::InvalidServer + Host);
    m_server = cell;
    m_security = cell.scheme == ServerScheme::Imaps ? ImapSecurity::Implicit : ImapSecurity::StartTls;
    m_port = cell.port != 0 ? cell.port : m_security == ImapSecurity::Implicit ? 993 : 143;
}

std::string ImapClient::ServerName() const
{
    return m_server.host + ":" + IntToStr(m_port);
}

bool ImapClient::HasCapability(std::string_view capability) const
{
    const std::string wanted = upperAscii(capability);
    return std::find(m_capabilities.begin(), m_capabilities.end(), wanted) != m_capabilities.end();
}

void ImapClient::Drop()
{
    try {
        TPowersock::Disconnect();
    } catch (...) {
    }
    InBuffer.Clear();
}

void ImapClient::Abort()
{
    // A wait on the connection ends with "Connection closed".
    if (Connected)
        Drop();
}

std::string ImapClient::NextTag()
{
    return "A" + std::to_string(++m_tagCounter);
}

void ImapClient::Connect()
{
    // A token log-in needs no password; nothing that names the user goes out if either cannot be sent.
    const bool token = !BearerToken.empty() && !Mechanism;
    if (token ? !bearersasl::fits(UserID, BearerToken)
              : UserID.empty() || Password.empty() || !fitsInAString(UserID) || !fitsInAString(Password))
        throw Exception(ImapText::AuthenticationFailed);
    AimAtServer();
    m_capabilities.clear();
    m_haveCapabilities = false;
    m_alerts.clear();
    m_exists = 0;
    if (!Connected)
        InBuffer.Clear();
    TPowersock::Connect();
    try {
        if (m_security == ImapSecurity::Implicit)
            StartTls(m_server.host, ServerName());
        const Response greeting = ReadResponse();
        if (!greeting.untagged() ||
            (greeting.condition != Condition::Ok && greeting.condition != Condition::Preauth &&
             greeting.condition != Condition::Bye))
            throw Exception(ImapText::NotImap + greeting.text);
        Note(greeting);
        if (greeting.condition == Condition::Bye)
            throw EImapRefusal(ImapText::Bye + withCode(greeting), greeting.code, greeting.text);
        // A connection already authenticated in the clear can no longer be upgraded (STARTTLS is a
        // command of the not-authenticated state), and a password-less session in the clear is
        // no safer than one with a password.
        if (greeting.condition == Condition::Preauth && !Secure)
            throw Exception(ImapText::NoStartTls);
        TakeCapabilities(greeting);
        if (!Secure)
            NegotiateStartTls();
        else if (!m_haveCapabilities)
            AskCapabilities();
        if (!Secure)
            throw Exception(ImapText::NoStartTls); // never the user's name in the clear
        if (greeting.condition != Condition::Preauth)
            LogIn();
    } catch (...) {
        Drop();
        throw;
    }
}

void ImapClient::NegotiateStartTls()
{
    if (!m_haveCapabilities)
        AskCapabilities();
    if (!HasCapability("STARTTLS"))
        throw Exception(ImapText::NoStartTls);
    const Response done = Run("STARTTLS", nullptr, 0);
    if (done.condition != Condition::Ok)
        throw Exception(ImapText::StartTlsRefused + withCode(done));
    // Bytes after the reply came before the handshake, in the clear, from anyone on the path.
    if (InBuffer.Size() > 0) {
        Drop();
        throw Exception(ImapText::UnrequestedData);
    }
    StartTls(m_server.host, ServerName());
    // What the server said before the upgrade is forgotten (RFC 9051 section 6.2.1).
    m_capabilities.clear();
    m_haveCapabilities = false;
    AskCapabilities();
}

void ImapClient::LogIn()
{
    std::unique_ptr<SaslMechanism> own;
    SaslMechanism* mechanism = Mechanism.get();
    const bool bearer = !mechanism && !BearerToken.empty();
    if (bearer) {
        // A token goes only by a token mechanism the server lists, never as a password.
        if (!bearersasl::fits(UserID, BearerToken))
            throw Exception(ImapText::AuthenticationFailed);
        const auto chosen =
            bearersasl::choose(HasCapability("AUTH=OAUTHBEARER"), HasCapability("AUTH=XOAUTH2"));
        if (!chosen)
            throw Exception(BearerText::NoMechanism);
        own = std::make_unique<SaslBearer>(*chosen, UserID, BearerToken);
        mechanism = own.get();
    }
    // Some servers list LOGINDISABLED after the log-in, where it means nothing; here it is before.
    if (HasCapability("LOGINDISABLED") && !mechanism && !HasCapability("AUTH=PLAIN"))
        throw Exception(ImapText::LoginDisabled);
    if (!mechanism && HasCapability("AUTH=PLAIN")) {
        own = std::make_unique<SaslPlain>(UserID, Password);
        mechanism = own.get();
    }
    // A mechanism of the caller's (a token) is only tried where the server lists it; it never falls
    // back to a password.
    if (Mechanism && !HasCapability("AUTH=" + Mechanism->Name()))
        throw Exception(ImapText::NoMechanism + Mechanism->Name());
    Response done;
    bool refusedOnlyTheMechanism = mechanism == nullptr;
    if (mechanism) {
        Authenticate(*mechanism, done);
        if (done.condition != Condition::Ok) {
            const bool credentials = done.code.empty() || done.code == "AUTHENTICATIONFAILED";
            // A token that the server refused (its error challenge, or a plain refusal of the
            // credentials) may pass once renewed; any other refusal is the server's.
            if (bearer && (credentials || done.code == "EXPIRED" || mechanism->ErrorChallenged()))
                throw ETokenRefused();
            if (finalLoginCode(done.code) || !mechanism->PasswordBased() || HasCapability("LOGINDISABLED")) {
                throw EImapRefusal(credentials
                                       ? std::string(ImapText::AuthenticationFailed)
                                       : "AUTHENTICATE" + std::string(ImapText::Refused) + withCode(done),
                                   done.code, done.text);
            }
            refusedOnlyTheMechanism = true;
        }
    }
    if (refusedOnlyTheMechanism) {
        if (HasCapability("LOGINDISABLED"))
            throw Exception(ImapText::LoginDisabled);
        LoginCommand();
        return;
    }
    m_capabilities.clear();
    m_haveCapabilities = false;
    TakeCapabilities(done);
    if (!m_haveCapabilities)
        AskCapabilities();
}

bool ImapClient::Authenticate(SaslMechanism& mechanism, Response& done)
{
    const std::string tag = NextTag();
    const bool initial = HasCapability("SASL-IR");
    std::string command = tag + " AUTHENTICATE " + mechanism.Name();
    if (initial) {
        const std::string first = base64(mechanism.InitialResponse());
        command += " " + (first.empty() ? std::string("=") : first);
    }
    Writeln(command);
    bool sentInitial = initial;
    std::size_t rounds = 0;
    for (std::size_t responses = 0;; ++responses) {
        const Response r = ReadFor({tag});
        if (r.tag == tag) {
            done = r;
            return done.condition == Condition::Ok;
        }
        if (responses > kUntaggedSlack) {
            Drop();
            throw Exception(ImapText::TooManyResponses);
        }
        if (!r.continuation())
            continue; // untagged data (a CAPABILITY, an OK) during the exchange
        // A mechanism of a few steps; a server that keeps asking is out of step.
        if (++rounds > 10) {
            Drop();
            throw Exception(ImapText::TooManyResponses);
        }
        if (!sentInitial) {
            sentInitial = true;
            Writeln(base64(mechanism.InitialResponse()));
            continue;
        }
        std::string answer;
        try {
            answer = mechanism.Respond(r.text);
        } catch (const Exception&) {
            Writeln("*"); // cancels the exchange; the server answers BAD
            continue;
        }
        Writeln(base64(answer));
    }
}

void ImapClient::LoginCommand()
{
    const bool nonSync = HasCapability("LITERAL+");
    CommandText command;
    const std::string tag = NextTag();
    command.word(tag).word("LOGIN");
    if (!command.string(UserID, nonSync) || !command.string(Password, nonSync))
        throw Exception(ImapText::AuthenticationFailed);
    Response done;
    if (SendPieces(tag, command.pieces, done))
        done = AwaitTagged(tag);
    if (done.condition != Condition::Ok) {
        const bool credentials = done.code.empty() || done.code == "AUTHENTICATIONFAILED";
        throw EImapRefusal(credentials ? std::string(ImapText::AuthenticationFailed)
                                       : "LOGIN" + std::string(ImapText::Refused) + withCode(done),
                           done.code, done.text);
    }
    m_capabilities.clear();
    m_haveCapabilities = false;
    TakeCapabilities(done);
    if (!m_haveCapabilities)
        AskCapabilities();
}

bool ImapClient::SendPieces(const std::string& tag, const std::vector<std::string>& pieces, Response& done)
{
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        if (last)
            Writeln(pieces[i]);
        else
            Write(pieces[i]);
        if (last)
            break;
        // A synchronising literal: the server says "+" before its bytes, or refuses at once.
        for (std::size_t responses = 0;; ++responses) {
            const Response r = ReadFor({tag});
            if (r.continuation())
                break;
            if (r.tag == tag) {
                done = r;
                return false;
            }
            if (responses > kUntaggedSlack) {
                Drop();
                throw Exception(ImapText::TooManyResponses);
            }
        }
    }
    return true;
}

void ImapClient::AskCapabilities()
{
    const Response done = Run("CAPABILITY", [this](const Response& r) { TakeCapabilities(r); });
    RequireOk(done, "CAPABILITY");
    TakeCapabilities(done);
}

void ImapClient::TakeCapabilities(const Response& response)
{
    std::vector<std::string> listed;
    if (capabilities(response, listed)) {
        m_capabilities = std::move(listed);
        m_haveCapabilities = true;
    }
}

void ImapClient::Note(const Response& response)
{
    if (response.code == "ALERT" &&
        std::find(m_alerts.begin(), m_alerts.end(), response.text) == m_alerts.end())
        m_alerts.push_back(response.text);
}

void ImapClient::RequireOk(const Response& response, const std::string& command)
{
    if (response.condition != Condition::Ok)
        throw EImapRefusal(command + ImapText::Refused + withCode(response), response.code, response.text);
}

Response ImapClient::ReadResponse()
{
    std::string bytes;
    std::string piece;
    for (;;) {
        ReadLn(piece);
        if (bytes.size() + piece.size() > kMaxResponse) {
            Drop();
            throw ESockError(ImapText::ResponseTooLarge);
        }
        bytes += piece;
        std::uint64_t size = 0;
        if (!announcesLiteral(piece, size))
            break;
        // The literal is read by its count, bounded before a byte of it is read.
        if (size > kMaxLiteral || bytes.size() + size > kMaxResponse) {
            Drop();
            throw ESockError(ImapText::ResponseTooLarge);
        }
        ReadCount(static_cast<std::size_t>(size), piece);
        bytes += piece;
    }
    Response response;
    if (!parseResponse(bytes, response)) {
        Drop();
        throw Exception(ImapText::InvalidResponse);
    }
    return response;
}

Response ImapClient::ReadFor(const std::vector<std::string>& tags)
{
    Response r = ReadResponse();
    Note(r);
    if (r.untagged() && r.condition == Condition::Bye && !m_loggingOut) {
        Drop();
        throw EImapRefusal(ImapText::Bye + withCode(r), r.code, r.text);
    }
    if (!r.untagged() && !r.continuation() && std::find(tags.begin(), tags.end(), r.tag) == tags.end()) {
        Drop();
        throw Exception(ImapText::WrongTag);
    }
    return r;
}

Response ImapClient::Run(const std::string& command, const Untagged& each, std::size_t limit)
{
    const std::string tag = NextTag();
    Writeln(tag + " " + command);
    return AwaitTagged(tag, each, limit);
}

Response ImapClient::AwaitTagged(const std::string& tag, const Untagged& each, std::size_t limit)
{
    std::size_t untagged = 0;
    for (;;) {
        Response r = ReadFor({tag});
        if (r.tag == tag)
            return r;
        if (r.continuation()) {
            Drop();
            throw Exception(ImapText::InvalidResponse);
        }
        if (++untagged > limit + kUntaggedSlack) {
            Drop();
            throw Exception(ImapText::TooManyResponses);
        }
        if (each)
            each(r);
    }
}

MailboxState ImapClient::Open(const std::string& verb, const std::string& mailbox)
{
    CommandText command;
    command.word(verb);
    if (!command.string(mailbox, false) || command.pieces.size() != 1)
        throw Exception(ImapText::InvalidMailbox + mailbox);
    MailboxState state;
    bool exists = false;
    bool uidValidity = false;
    const Response done = Run(command.pieces[0], [&](const Response& r) {
        if (r.untagged() && r.name == "EXISTS") {
            state.exists = r.number;
            exists = true;
        }
        if (codeNumber(r, "UIDVALIDITY", state.uidValidity))
            uidValidity = true;
    });
    RequireOk(done, verb);
    // Without these no listing can name a message; the server is not to be read on.
    if (!uidValidity || !exists) {
        Drop();
        throw Exception(uidValidity ? ImapText::InvalidResponse : ImapText::NoUidValidity);
    }
    m_exists = state.exists;
    return state;
}

MailboxState ImapClient::Examine(const std::string& mailbox)
{
    return Open("EXAMINE", mailbox);
}

MailboxState ImapClient::Select(const std::string& mailbox)
{
    return Open("SELECT", mailbox);
}

std::vector<std::uint32_t> ImapClient::SearchUnseen()
{
    std::vector<std::uint32_t> uids;
    const Response done = Run("UID SEARCH UNSEEN", [&](const Response& r) {
        if (r.name == "SEARCH" && !searchUids(r, uids)) {
            Drop();
            throw Exception(ImapText::InvalidResponse);
        }
        if (r.name == "EXISTS")
            m_exists = r.number;
    });
    RequireOk(done, "SEARCH");
    std::sort(uids.begin(), uids.end());
    const bool repeated = std::adjacent_find(uids.begin(), uids.end()) != uids.end();
    // A mailbox of n messages has at most n unread ones, each found once.
    if (repeated || uids.size() > m_exists) {
        Drop();
        throw Exception(ImapText::InvalidResponse);
    }
    return uids;
}

void ImapClient::FetchHeaders(const std::vector<std::uint32_t>& uids,
                              const std::function<void(const FetchedMessage&)>& each)
{
    const std::vector<std::string> sets = uidSets(uids, kMaxSetBytes);
    if (sets.empty())
        return;
    std::vector<std::uint32_t> asked(uids);
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    std::vector<bool> delivered(asked.size(), false);

    std::vector<std::string> tags;
    std::string commands;
    for (const std::string& set : sets) {
        tags.push_back(NextTag());
        commands += tags.back() + " UID FETCH " + set + " " + kFetchItems + "\r\n";
    }
    // IMAP lets commands go out before the replies to earlier ones; a fetch depends on none.
    Write(commands);
    try {
        std::vector<std::string> open = tags;
        std::size_t untagged = 0;
        const std::size_t limit = asked.size() + kUntaggedSlack;
        while (!open.empty()) {
            const Response r = ReadFor(open);
            if (r.continuation())
                throw Exception(ImapText::InvalidResponse);
            if (!r.untagged()) {
                RequireOk(r, "FETCH");
                open.erase(std::find(open.begin(), open.end(), r.tag));
                continue;
            }
            if (++untagged > limit)
                throw Exception(ImapText::TooManyResponses);
            if (r.name != "FETCH")
                continue;
            FetchedMessage message;
            if (!fetchedMessage(r, message))
                throw Exception(ImapText::InvalidResponse);
            // A flag change that the server reports on its own carries no header.
            if (!message.hasHeader)
                continue;
            const auto at = std::lower_bound(asked.begin(), asked.end(), message.uid);
            if (!message.hasUid || !message.hasSize || at == asked.end() || *at != message.uid ||
                delivered[static_cast<std::size_t>(at - asked.begin())])
                throw Exception(ImapText::UnaskedMessage);
            delivered[static_cast<std::size_t>(at - asked.begin())] = true;
            each(message);
        }
    } catch (...) {
        // Replies still due would put every later exchange out of step.
        Drop();
        throw;
    }
}

std::vector<ListEntry> ImapClient::ListMailboxes()
{
    const bool specialUse = HasCapability("LIST-EXTENDED") && HasCapability("SPECIAL-USE");
    std::vector<ListEntry> mailboxes;
    const Response done = Run(
        specialUse ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\"",
        [&](const Response& r) {
            if (r.name != "LIST")
                return;
            ListEntry entry;
            if (!listEntry(r, entry)) {
                Drop();
                throw Exception(ImapText::InvalidResponse);
            }
            mailboxes.push_back(std::move(entry));
        },
        kMaxMailboxes);
    RequireOk(done, "LIST");
    return mailboxes;
}

std::string ImapClient::FindTrash()
{
    const auto trash = findTrash(ListMailboxes());
    if (!trash)
        throw Exception(ImapText::NoTrash);
    return *trash;
}

void ImapClient::MoveMessage(std::uint32_t uid, const std::string& mailbox)
{
    const bool move = HasCapability("MOVE");
    if (!move && !HasCapability("UIDPLUS"))
        throw Exception(ImapText::NoMoveOrUidplus);
    CommandText target;
    if (!target.string(mailbox, false) || target.pieces.size() != 1)
        throw Exception(ImapText::InvalidMailbox + mailbox);
    const std::string id = std::to_string(uid);
    if (move) {
        RequireOk(Run("UID MOVE " + id + " " + target.pieces[0], nullptr), "MOVE");
        return;
    }
    RequireOk(Run("UID COPY " + id + " " + target.pieces[0], nullptr), "COPY");
    RequireOk(Run("UID STORE " + id + " +FLAGS.SILENT (\\Deleted)", nullptr), "STORE");
    // UID EXPUNGE of this UID alone: a bare EXPUNGE would remove whatever others marked deleted.
    RequireOk(Run("UID EXPUNGE " + id, nullptr), "EXPUNGE");
}

void ImapClient::MarkSeen(const std::vector<std::uint32_t>& uids)
{
    for (const std::string& set : uidSets(uids, kMaxSetBytes))
        RequireOk(Run("UID STORE " + set + " +FLAGS.SILENT (\\Seen)", nullptr), "STORE");
}

namespace
{
// What a server says in IDLE that changes the unread list: a message came or went, or its flags
// changed.
bool tellsOfChange(const Response& r)
{
    return r.untagged() && (r.name == "EXISTS" || r.name == "EXPUNGE" || r.name == "FETCH");
}
} // namespace

bool ImapClient::Idle(std::chrono::milliseconds wait)
{
    const std::string tag = NextTag();
    Writeln(tag + " IDLE");
    bool changed = false;
    std::size_t untagged = 0;
    const auto take = [&](const Response& r) {
        if (++untagged > kUntaggedSlack) {
            Drop();
            throw Exception(ImapText::TooManyResponses);
        }
        if (r.name == "EXISTS")
            m_exists = r.number;
        else if (r.name == "EXPUNGE" && m_exists > 0)
            --m_exists;
        changed = changed || tellsOfChange(r);
    };
    for (;;) {
        const Response r = ReadFor({tag});
        if (r.continuation())
            break;
        if (r.tag == tag) {
            RequireOk(r, "IDLE");
            // Done before it began: nothing to leave.
            return changed;
        }
        take(r);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!changed) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !AwaitLine(left))
            break;
        const Response r = ReadFor({tag});
        if (r.continuation()) {
            Drop();
            throw Exception(ImapText::InvalidResponse);
        }
        // The server has ended the IDLE itself.
        if (r.tag == tag) {
            RequireOk(r, "IDLE");
            return changed;
        }
        take(r);
    }
    Writeln("DONE");
    const Response done = AwaitTagged(tag, take);
    RequireOk(done, "IDLE");
    return changed;
}

void ImapClient::Disconnect()
{
    if (!Connected) {
        Drop();
        return;
    }
    m_loggingOut = true;
    try {
        const Response done = Run("LOGOUT", nullptr);
        m_loggingOut = false;
        Drop();
        RequireOk(done, "LOGOUT");
    } catch (...) {
        m_loggingOut = false;
        Drop();
        throw;
    }
}
