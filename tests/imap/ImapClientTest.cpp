// The IMAP client against scripted peers: exact transcripts of a check and of a deletion, the log-in's
// choices (SASL-IR, LOGIN, literals, LOGINDISABLED, STARTTLS), response codes and alerts, and the
// servers that break the rules: each must end in a clear failure, bounded, with nothing sent that it
// should not send.
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "imap/ImapClient.h"
#include "imap/ImapCommand.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Raised.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"

namespace
{
// base64 of NUL "ann" NUL "secret".
const std::string PlainResponse = "AGFubgBzZWNyZXQ=";
const std::string FetchItems = "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])";

struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server good = made.server("good", "127.0.0.1");
};

const TestCertificates::Server& cert()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return made->good;
}

PeerScript tlsGreeting(const std::string& capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN")
{
    return PeerScript()
        .tls(cert().certFile, cert().keyFile)
        .send("* OK [CAPABILITY " + capabilities + "] ready\r\n");
}

// Logged in over imaps://, the capabilities after the log-in as given.
PeerScript loggedIn(const std::string& capabilities = "IMAP4rev1 UIDPLUS MOVE SPECIAL-USE LIST-EXTENDED")
{
    PeerScript script = tlsGreeting();
    script.expect("A1 AUTHENTICATE PLAIN " + PlainResponse)
        .send("A1 OK [CAPABILITY " + capabilities + "] Logged in\r\n");
    return script;
}

const std::string LoginLine = "A1 AUTHENTICATE PLAIN " + PlainResponse + "\r\n";

struct Client
{
    explicit Client(const ScriptedPeer& peer, const std::string& scheme = "imaps://")
    {
        imap.Host = scheme + peer.address() + ":" + std::to_string(peer.port());
        imap.UserID = "ann";
        imap.Password = "secret";
        imap.TimeOut = 10000;
        imap.ReadLnTimeOut = 10000;
    }
    ImapClient imap;
};

} // namespace

TEST(ImapClient, ACheckExaminesSearchesAndFetchesWithoutMarkingAnythingRead)
{
    const std::string header = "From: Ann <ann@example.org>\r\nSubject: Hej\r\n\r\n";
    ScriptedPeer peer(
        loggedIn()
            .expect("A2 EXAMINE \"INBOX\"")
            .send("* FLAGS (\\Answered \\Seen)\r\n* 5 EXISTS\r\n* OK [UIDVALIDITY 42] UIDs valid\r\n"
                  "A2 OK [READ-ONLY] Examined\r\n")
            .expect("A3 UID SEARCH UNSEEN")
            .send("* SEARCH 9 7\nA3 OK done\n") // bare LF line ends
            .expect("A4 UID FETCH 7,9 " + FetchItems)
            .send("* 1 FETCH (UID 7 RFC822.SIZE 120 BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] {" +
                  std::to_string(header.size()) + "}\r\n" + header + ")\r\n" +
                  "* 2 FETCH (FLAGS (\\Seen))\r\n" // a flag change reported on its own
                  "* 3 FETCH (uid 9 rfc822.size 80 body[header.fields (from subject message-id)] NIL)\r\n"
                  "A4 OK done\r\n")
            .expect("A5 LOGOUT")
            .send("* BYE bye\r\nA5 OK done\r\n"));
    Client c(peer);
    c.imap.Connect();
    EXPECT_TRUE(c.imap.HasCapability("move")) << "the capabilities after the log-in count";
    const MailboxState inbox = c.imap.Examine();
    EXPECT_EQ(inbox.uidValidity, 42u);
    EXPECT_EQ(inbox.exists, 5u);
    const std::vector<std::uint32_t> unseen = c.imap.SearchUnseen();
    EXPECT_EQ(unseen, (std::vector<std::uint32_t>{7, 9}));
    std::vector<imap::FetchedMessage> fetched;
    c.imap.FetchHeaders(unseen, [&](const imap::FetchedMessage& m) { fetched.push_back(m); });
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_EQ(fetched[0].uid, 7u);
    EXPECT_EQ(fetched[0].size, 120u);
    EXPECT_EQ(fetched[0].header, header);
    EXPECT_EQ(fetched[1].uid, 9u);
    EXPECT_EQ(fetched[1].header, "");
    c.imap.Disconnect();
    EXPECT_TRUE(peer.waitFinished());
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches().front();
    EXPECT_FALSE(c.imap.Connected);
}

TEST(ImapClient, FetchSetsStayWithinTheCommandLineAndGoOutTogether)
{
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = 1; uid <= 4000; uid += 2)
        uids.push_back(uid);
    const std::vector<std::string> sets = imap::uidSets(uids, ImapClient::kMaxSetBytes);
    ASSERT_GT(sets.size(), 1u);
    PeerScript script = loggedIn();
    std::string replies;
    for (std::size_t i = 0; i < sets.size(); ++i)
        script.expect("A" + std::to_string(i + 2) + " UID FETCH " + sets[i] + " " + FetchItems);
    // Every command before any reply: the replies come only once all are in.
    for (std::size_t i = 0; i < sets.size(); ++i)
        replies += "A" + std::to_string(i + 2) + " OK done\r\n";
    ScriptedPeer peer(
        script.send("* 1 FETCH (UID 3 RFC822.SIZE 1 BODY[HEADER.FIELDS (FROM)] \"\")\r\n" + replies));
    Client c(peer);
    c.imap.Connect();
    int delivered = 0;
    c.imap.FetchHeaders(uids, [&](const imap::FetchedMessage& m) {
        EXPECT_EQ(m.uid, 3u);
        ++delivered;
    });
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(peer.mismatches().empty());
    for (const std::string& set : sets)
        EXPECT_LE(set.size(), ImapClient::kMaxSetBytes);
}

struct MoveCase
{
    const char* name;
    std::string capabilities;
    std::string list;     // the LIST replies
    std::string commands; // the client's lines after LIST, as the peer must see them
    Raised expected;
};

void PrintTo(const MoveCase& c, std::ostream* out)
{
    *out << c.name;
}

class Moves : public ::testing::TestWithParam<MoveCase>
{
};

TEST_P(Moves, OneMessageGoesToTheTrashAndNothingElseIsExpunged)
{
    const MoveCase& m = GetParam();
    PeerScript script = loggedIn(m.capabilities);
    script.expect("A2 SELECT \"INBOX\"")
        .send("* 5 EXISTS\r\n* OK [UIDVALIDITY 42] x\r\nA2 OK [READ-WRITE] done\r\n")
        .replies({{"A3 LIST", m.list + "A3 OK done\r\n"},
                  {"A4", "A4 OK done\r\n"},
                  {"A5", "A5 OK done\r\n"},
                  {"A6", "A6 OK done\r\n"}},
                 "");
    ScriptedPeer peer(script);
    Client c(peer);
    c.imap.Connect();
    c.imap.Select();
    EXPECT_EQ(raised([&] { c.imap.MoveMessage(9, c.imap.FindTrash()); }), m.expected);
    c.imap.Abort();
    EXPECT_TRUE(peer.waitFinished());
    const std::string sent = peer.transcript();
    const std::size_t list = sent.find("A3 LIST");
    ASSERT_NE(list, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.find('\n', list) + 1), m.commands);
    EXPECT_EQ(sent.find("EXPUNGE\r\n"), std::string::npos) << "never a bare EXPUNGE";
}

INSTANTIATE_TEST_SUITE_P(
    Deletion, Moves,
    ::testing::Values(
        MoveCase{"MoveToTheSpecialUseTrash",
                 "IMAP4rev1 MOVE UIDPLUS SPECIAL-USE LIST-EXTENDED",
                 "* LIST (\\HasNoChildren) \".\" INBOX\r\n* LIST (\\HasNoChildren) \".\" Trash\r\n"
                 "* LIST (\\HasNoChildren \\Trash) \".\" \"Papirkurv\"\r\n",
                 "A4 UID MOVE 9 \"Papirkurv\"\r\n",
                 {"nothing", ""}},
        MoveCase{"CopyStoreAndUidExpungeWithoutMove",
                 "IMAP4rev1 UIDPLUS",
                 "* LIST () \"/\" INBOX\r\n* LIST () \"/\" \"INBOX/Deleted Items\"\r\n",
                 "A4 UID COPY 9 \"INBOX/Deleted Items\"\r\nA5 UID STORE 9 +FLAGS.SILENT (\\Deleted)\r\n"
                 "A6 UID EXPUNGE 9\r\n",
                 {"nothing", ""}},
        MoveCase{"NeitherMoveNorUidplusTouchesNothing",
                 "IMAP4rev1",
                 "* LIST () \".\" Trash\r\n",
                 "",
                 {"Exception", "Server offers neither MOVE nor UIDPLUS"}},
        MoveCase{"NoTrashTouchesNothing",
                 "IMAP4rev1 MOVE",
                 "* LIST () \".\" INBOX\r\n* LIST (\\Noselect \\Trash) \".\" Trash\r\n",
                 "",
                 {"Exception", "No Trash mailbox"}}),
    CaseName());

struct LoginCase
{
    const char* name;
    std::string scheme;
    PeerScript script;
    std::string password;
    Raised expected;
    std::string code;       // of the refusal
    std::string transcript; // what the client sent, every byte
};

void PrintTo(const LoginCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogIns : public ::testing::TestWithParam<LoginCase>
{
};

TEST_P(LogIns, ChoosesTheWayInAndSendsNothingItShouldNot)
{
    const LoginCase& l = GetParam();
    ScriptedPeer peer(l.script);
    Client c(peer, l.scheme);
    if (!l.password.empty())
        c.imap.Password = l.password;
    std::string code;
    EXPECT_EQ(raised([&] {
                  try {
                      c.imap.Connect();
                  } catch (const EImapRefusal& e) {
                      code = e.Code();
                      throw;
                  }
              }),
              l.expected);
    EXPECT_EQ(code, l.code);
    const bool loggedIn = c.imap.Connected;
    const bool secure = c.imap.Secure;
    c.imap.Abort();
    EXPECT_TRUE(peer.waitFinished());
    EXPECT_EQ(peer.transcript(0), l.transcript);
    if (l.expected.kind == "nothing") {
        EXPECT_TRUE(loggedIn);
        EXPECT_TRUE(secure);
    }
}

namespace
{
const std::string StartTlsGreeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n";

// imap://: STARTTLS offered, the upgrade made; then the capabilities as given.
PeerScript afterStartTls(const std::string& capabilities)
{
    PeerScript script;
    script.send(StartTlsGreeting)
        .expect("A1 STARTTLS")
        .send("A1 OK Begin TLS\r\n")
        .tls(cert().certFile, cert().keyFile)
        .expect("A2 CAPABILITY")
        .send("* CAPABILITY " + capabilities + "\r\nA2 OK done\r\n");
    return script;
}

PeerScript refusedWith(const std::string& code)
{
    PeerScript script = tlsGreeting();
    script.expect("A1 AUTHENTICATE PLAIN " + PlainResponse).send("A1 NO [" + code + "] not now\r\n");
    return script;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Ways, LogIns,
    ::testing::Values(
        LoginCase{"PlainWithInitialResponse", "imaps://", loggedIn(), "", {"nothing", ""}, "", LoginLine},
        LoginCase{"CapabilitiesAskedWhenTheGreetingListsNone",
                  "imaps://",
                  PeerScript()
                      .tls(cert().certFile, cert().keyFile)
                      .send("* OK ready\r\n")
                      .expect("A1 CAPABILITY")
                      .send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA1 OK done\r\n")
                      .expect("A2 AUTHENTICATE PLAIN")
                      .send("+ \r\n")
                      .expect(PlainResponse)
                      .send("A2 OK done\r\n")
                      .expect("A3 CAPABILITY")
                      .send("* CAPABILITY IMAP4rev1 MOVE\r\nA3 OK done\r\n"),
                  "",
                  {"nothing", ""},
                  "",
                  "A1 CAPABILITY\r\nA2 AUTHENTICATE PLAIN\r\n" + PlainResponse + "\r\nA3 CAPABILITY\r\n"},
        LoginCase{"RefusedMechanismFallsBackToLogin",
                  "imaps://",
                  tlsGreeting()
                      .expect("A1 AUTHENTICATE PLAIN " + PlainResponse)
                      .send("A1 NO Mechanism not available\r\n")
                      .expect("A2 LOGIN \"ann\" \"secret\"")
                      .send("A2 OK [CAPABILITY IMAP4rev1] done\r\n"),
                  "",
                  {"nothing", ""},
                  "",
                  LoginLine + "A2 LOGIN \"ann\" \"secret\"\r\n"},
        LoginCase{"Utf8PasswordGoesAsASynchronisingLiteral",
                  "imaps://",
                  PeerScript()
                      .tls(cert().certFile, cert().keyFile)
                      .send("* OK [CAPABILITY IMAP4rev1] ready\r\n")
                      .expect("A1 LOGIN \"ann\" {10}")
                      .send("+ go on\r\n")
                      .expect("p\xC3\xA6ss \"\\x\"")
                      .send("A1 OK [CAPABILITY IMAP4rev1] done\r\n"),
                  "p\xC3\xA6ss \"\\x\"",
                  {"nothing", ""},
                  "",
                  "A1 LOGIN \"ann\" {10}\r\np\xC3\xA6ss \"\\x\"\r\n"},
        LoginCase{"QuotedSpecialsEscaped",
                  "imaps://",
                  PeerScript()
                      .tls(cert().certFile, cert().keyFile)
                      .send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n")
                      .expect("A1 LOGIN \"ann\" \"a\\\"b\\\\c\"")
                      .send("A1 OK [CAPABILITY IMAP4rev1] done\r\n"),
                  "a\"b\\c",
                  {"nothing", ""},
                  "",
                  "A1 LOGIN \"ann\" \"a\\\"b\\\\c\"\r\n"},
        LoginCase{"StartTlsThenCapabilitiesAgain",
                  "imap://",
                  afterStartTls("IMAP4rev1 SASL-IR AUTH=PLAIN")
                      .expect("A3 AUTHENTICATE PLAIN " + PlainResponse)
                      .send("A3 OK [CAPABILITY IMAP4rev1] done\r\n"),
                  "",
                  {"nothing", ""},
                  "",
                  "A1 STARTTLS\r\nA2 CAPABILITY\r\nA3 AUTHENTICATE PLAIN " + PlainResponse + "\r\n"},
        LoginCase{"NoStartTlsOffered",
                  "imap://",
                  PeerScript().send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n"),
                  "",
                  {"Exception", "Server does not offer STARTTLS"},
                  "",
                  ""},
        LoginCase{"NoStartTlsAfterAskingToo",
                  "imap://",
                  PeerScript()
                      .send("* OK hi\r\n")
                      .expect("A1 CAPABILITY")
                      .send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA1 OK done\r\n"),
                  "",
                  {"Exception", "Server does not offer STARTTLS"},
                  "",
                  "A1 CAPABILITY\r\n"},
        LoginCase{"PreauthInTheClear",
                  "imap://",
                  PeerScript().send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n"),
                  "",
                  {"Exception", "Server does not offer STARTTLS"},
                  "",
                  ""},
        LoginCase{"StartTlsRefused",
                  "imap://",
                  PeerScript().send(StartTlsGreeting).expect("A1 STARTTLS").send("A1 BAD not now\r\n"),
                  "",
                  {"Exception", "STARTTLS refused: not now"},
                  "",
                  "A1 STARTTLS\r\n"},
        LoginCase{"BytesInjectedAfterTheStartTlsReply",
                  "imap://",
                  PeerScript()
                      .send(StartTlsGreeting)
                      .expect("A1 STARTTLS")
                      .send("A1 OK Begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n"),
                  "",
                  {"Exception", "Unrequested data from the server"},
                  "",
                  "A1 STARTTLS\r\n"},
        LoginCase{"LoginDisabledWithoutAMechanism",
                  "imap://",
                  afterStartTls("IMAP4rev1 LOGINDISABLED"),
                  "",
                  {"Exception", "Server does not allow log-in (LOGINDISABLED)"},
                  "",
                  "A1 STARTTLS\r\nA2 CAPABILITY\r\n"},
        LoginCase{"LoginDisabledAndPlainRefused",
                  "imap://",
                  afterStartTls("IMAP4rev1 LOGINDISABLED AUTH=PLAIN")
                      .expect("A3 AUTHENTICATE PLAIN")
                      .send("A3 NO not this way\r\n"),
                  "",
                  {"Exception", "Authentication failed"},
                  "",
                  "A1 STARTTLS\r\nA2 CAPABILITY\r\nA3 AUTHENTICATE PLAIN\r\n"},
        LoginCase{"WrongPassword",
                  "imaps://",
                  refusedWith("AUTHENTICATIONFAILED"),
                  "",
                  {"Exception", "Authentication failed"},
                  "AUTHENTICATIONFAILED",
                  LoginLine},
        LoginCase{"PasswordExpired",
                  "imaps://",
                  refusedWith("EXPIRED"),
                  "",
                  {"Exception", "AUTHENTICATE refused: [EXPIRED] not now"},
                  "EXPIRED",
                  LoginLine},
        LoginCase{"PrivacyRequired",
                  "imaps://",
                  refusedWith("PRIVACYREQUIRED"),
                  "",
                  {"Exception", "AUTHENTICATE refused: [PRIVACYREQUIRED] not now"},
                  "PRIVACYREQUIRED",
                  LoginLine},
        LoginCase{"ContactAdmin",
                  "imaps://",
                  refusedWith("CONTACTADMIN"),
                  "",
                  {"Exception", "AUTHENTICATE refused: [CONTACTADMIN] not now"},
                  "CONTACTADMIN",
                  LoginLine},
        LoginCase{"Unavailable",
                  "imaps://",
                  refusedWith("UNAVAILABLE"),
                  "",
                  {"Exception", "AUTHENTICATE refused: [UNAVAILABLE] not now"},
                  "UNAVAILABLE",
                  LoginLine},
        LoginCase{"InUse",
                  "imaps://",
                  refusedWith("INUSE"),
                  "",
                  {"Exception", "AUTHENTICATE refused: [INUSE] not now"},
                  "INUSE",
                  LoginLine},
        LoginCase{
            "ByeGreeting",
            "imaps://",
            PeerScript().tls(cert().certFile, cert().keyFile).send("* BYE [UNAVAILABLE] maintenance\r\n"),
            "",
            {"Exception", "Server closed the connection: [UNAVAILABLE] maintenance"},
            "UNAVAILABLE",
            ""},
        LoginCase{
            "UntaggedResponsesThatNeverStopDuringTheLogIn",
            "imaps://",
            tlsGreeting().expect("A1 AUTHENTICATE PLAIN " + PlainResponse).flood("* OK wait\r\n", 4u << 20),
            "",
            {"Exception", "Too many IMAP responses"},
            "",
            LoginLine},
        LoginCase{"Pop3Greeting",
                  "imaps://",
                  PeerScript().tls(cert().certFile, cert().keyFile).send("+OK POP3 ready\r\n"),
                  "",
                  {"Exception", "Invalid IMAP response"},
                  "",
                  ""}),
    CaseName());

TEST(ImapClient, CredentialsThatNoCommandCanHoldAndCellsOfOtherProtocolsSendNothing)
{
    ScriptedPeer peer(loggedIn());
    const struct
    {
        const char* name;
        std::string cell;
        std::string password;
        std::string failure;
    } cases[] = {
        {"password with a line break", "imaps://", "a\r\nA9 DELETE INBOX", "Authentication failed"},
        {"password with a NUL", "imaps://", std::string("a\0b", 3), "Authentication failed"},
        {"a pop3 cell", "pop3s://", "secret", "Invalid server: pop3s://"},
        {"a bare host", "", "secret", "Invalid server: "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Client c(peer, k.cell);
        c.imap.Password = k.password;
        const Raised r = raised([&] { c.imap.Connect(); });
        EXPECT_EQ(r.message.substr(0, k.failure.size()), k.failure);
    }
    EXPECT_EQ(peer.connections(), 0);
}

namespace
{
// A token mechanism as an OAuth2 log-in would add one: one initial response, no password behind it.
class TokenMechanism : public imap::SaslMechanism
{
public:
    std::string Name() const override { return "XOAUTH2"; }
    std::string InitialResponse() const override { return "user=ann\001auth=Bearer t0ken\001\001"; }
    std::string Respond(std::string_view) override { throw Exception("no more"); }
    bool PasswordBased() const override { return false; }
};
} // namespace

TEST(ImapClient, AMechanismOfTheCallersIsUsedWhereListedAndNeverFallsBackToLogin)
{
    const std::string token = imap::base64("user=ann\001auth=Bearer t0ken\001\001");
    const struct
    {
        const char* name;
        PeerScript script;
        Raised expected;
        std::string transcript;
    } cases[] = {
        {"listed",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=XOAUTH2")
             .expect("A1 AUTHENTICATE XOAUTH2 " + token)
             .send("A1 OK [CAPABILITY IMAP4rev1] done\r\n"),
         {"nothing", ""},
         "A1 AUTHENTICATE XOAUTH2 " + token + "\r\n"},
        {"refused: no LOGIN with the password",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=XOAUTH2")
             .expect("A1 AUTHENTICATE XOAUTH2 " + token)
             .send("A1 NO no\r\n"),
         {"Exception", "Authentication failed"},
         "A1 AUTHENTICATE XOAUTH2 " + token + "\r\n"},
        {"a challenge is cancelled",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=XOAUTH2")
             .expect("A1 AUTHENTICATE XOAUTH2 " + token)
             .send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
             .expect("*")
             .send("A1 BAD cancelled\r\n"),
         {"Exception", "Authentication failed"},
         "A1 AUTHENTICATE XOAUTH2 " + token + "\r\n*\r\n"},
        {"not listed",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=PLAIN"),
         {"Exception", "Server does not offer AUTHENTICATE XOAUTH2"},
         ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPeer peer(k.script);
        Client c(peer);
        c.imap.Mechanism = std::make_unique<TokenMechanism>();
        EXPECT_EQ(raised([&] { c.imap.Connect(); }), k.expected);
        c.imap.Abort();
        EXPECT_TRUE(peer.waitFinished());
        EXPECT_EQ(peer.transcript(0), k.transcript);
    }
}

// ---- A bearer token ------------------------------------------------------------------------------

namespace
{
// The responses for user "ann" and token "t0k", as RFC 7628 and the XOAUTH2 documentation write them.
const std::string OAuthBearer = imap::base64(std::string("n,a=ann,\001auth=Bearer t0k\001\001"));
const std::string XOAuth2 = imap::base64(std::string("user=ann\001auth=Bearer t0k\001\001"));
// An error challenge: {"status":"401"}.
const std::string ErrorChallenge = "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n";

struct TokenCase
{
    const char* name;
    PeerScript script;
    Raised expected;
    bool tokenRefused;
    std::string transcript;
    // The transcript is the start of what was sent, and the cancel "*" follows it.
    bool thenCancels = false;
    const char* scheme = "imaps://";
};
} // namespace

TEST(ImapClient, ABearerTokenLogsInByTheBestListedMechanismAndARefusalIsTheTokens)
{
    const TokenCase cases[] = {
        {"OAuthBearerPreferredWithAnInitialResponse",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=XOAUTH2 AUTH=OAUTHBEARER")
             .expect("A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer)
             .send("A1 OK [CAPABILITY IMAP4rev1] done\r\n"),
         {"nothing", ""},
         false,
         "A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer + "\r\n"},
        {"XOAuth2WithoutSaslIrWaitsForTheContinuation",
         tlsGreeting("IMAP4rev1 AUTH=PLAIN AUTH=XOAUTH2")
             .expect("A1 AUTHENTICATE XOAUTH2")
             .send("+ \r\n")
             .expect(XOAuth2)
             .send("A1 OK [CAPABILITY IMAP4rev1] done\r\n"),
         {"nothing", ""},
         false,
         "A1 AUTHENTICATE XOAUTH2\r\n" + XOAuth2 + "\r\n"},
        {"OAuthBearersErrorIsAnsweredWith0x01",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=OAUTHBEARER")
             .expect("A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer)
             .send(ErrorChallenge)
             .expect("AQ==")
             .send("A1 NO [AUTHENTICATIONFAILED] invalid token\r\n"),
         {"Exception", BearerText::Refused},
         true,
         "A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer + "\r\nAQ==\r\n"},
        {"XOAuth2sErrorIsAnsweredWithAnEmptyLine",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=XOAUTH2")
             .expect("A1 AUTHENTICATE XOAUTH2 " + XOAuth2)
             .send(ErrorChallenge)
             .expect("")
             .send("A1 NO invalid\r\n"),
         {"Exception", BearerText::Refused},
         true,
         "A1 AUTHENTICATE XOAUTH2 " + XOAuth2 + "\r\n\r\n"},
        {"ARefusalThatNamesTheServerIsNotTheTokens",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=OAUTHBEARER")
             .expect("A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer)
             .send("A1 NO [UNAVAILABLE] later\r\n"),
         {"Exception", "AUTHENTICATE refused: [UNAVAILABLE] later"},
         false,
         "A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer + "\r\n"},
        {"NoTokenMechanismSendsNothingAndNeverThePassword",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=PLAIN"),
         {"Exception", BearerText::NoMechanism},
         false,
         ""},
        {"AnEndlessChallengeIsCancelledAndBounded",
         tlsGreeting("IMAP4rev1 SASL-IR AUTH=OAUTHBEARER")
             .expect("A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer)
             .send(ErrorChallenge)
             .expect("AQ==")
             // The cancel is read before the flood: a client that closes on a flood may lose its last
             // line to the reset.
             .send("+ eA==\r\n")
             .expect("*")
             .flood("+ eA==\r\n", 1 << 16),
         {"Exception", "Too many IMAP responses"},
         false,
         "A1 AUTHENTICATE OAUTHBEARER " + OAuthBearer + "\r\nAQ==\r\n",
         true},
        {"NeverInTheClear",
         PeerScript().send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER] hi\r\n"),
         {"Exception", "Server does not offer STARTTLS"},
         false,
         "",
         false,
         "imap://"},
    };
    for (const TokenCase& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPeer peer(k.script);
        Client c(peer, k.scheme);
        c.imap.Password.clear();
        c.imap.BearerToken = "t0k";
        bool tokenRefused = false;
        const Raised got = raised([&] {
            try {
                c.imap.Connect();
            } catch (const ETokenRefused&) {
                tokenRefused = true;
                throw;
            }
        });
        EXPECT_EQ(got, k.expected);
        EXPECT_EQ(tokenRefused, k.tokenRefused);
        c.imap.Abort();
        EXPECT_TRUE(peer.waitFinished());
        const std::string sent = peer.transcript(0);
        if (k.thenCancels)
            EXPECT_EQ(sent.substr(0, k.transcript.size() + 3), k.transcript + "*\r\n");
        else
            EXPECT_EQ(sent, k.transcript);
    }
}

TEST(ImapClient, AlertsAreKeptOnceEach)
{
    ScriptedPeer peer(tlsGreeting()
                          .expect("A1 AUTHENTICATE PLAIN " + PlainResponse)
                          .send("* OK [ALERT] Mailbox nearly full\r\n* OK [ALERT] Mailbox nearly full\r\n"
                                "A1 OK [CAPABILITY IMAP4rev1] done\r\n")
                          .expect("A2 EXAMINE \"INBOX\"")
                          .send("* 0 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\n* NO [ALERT] Quota at 99%\r\n"
                                "A2 OK done\r\n"));
    Client c(peer);
    c.imap.Connect();
    c.imap.Examine();
    EXPECT_EQ(c.imap.Alerts(), (std::vector<std::string>{"Mailbox nearly full", "Quota at 99%"}));
}

// ---- Hostile servers, once logged in --------------------------------------------------------------

struct HostileCase
{
    const char* name;
    PeerScript script; // after the log-in, the EXAMINE on
    Raised expected;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

class HostileServers : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileServers, EndInABoundedFailureAndTheConnectionClosed)
{
    ScriptedPeer peer(GetParam().script);
    Client c(peer);
    c.imap.Connect();
    EXPECT_EQ(raised([&] {
                  c.imap.Examine();
                  const auto uids = c.imap.SearchUnseen();
                  c.imap.FetchHeaders(uids, [](const imap::FetchedMessage&) {});
              }),
              GetParam().expected);
    EXPECT_FALSE(c.imap.Connected) << "nothing more is read from a server out of step";
    EXPECT_LE(c.imap.InBuffer.Size(), TPowersock::kMaxUnread);
}

namespace
{
const std::string Examined = "* 3 EXISTS\r\n* OK [UIDVALIDITY 42] x\r\nA2 OK done\r\n";

PeerScript examined()
{
    PeerScript script = loggedIn();
    script.expect("A2 EXAMINE \"INBOX\"").send(Examined);
    return script;
}

PeerScript searched(const std::string& uids)
{
    PeerScript script = examined();
    script.expect("A3 UID SEARCH UNSEEN").send("* SEARCH " + uids + "\r\nA3 OK done\r\n");
    return script;
}

std::string manyUids()
{
    std::string text = "* SEARCH";
    for (int i = 1; text.size() < (2u << 20); ++i)
        text += " " + std::to_string(i);
    return text + "\r\n";
}
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Rows, HostileServers,
    ::testing::Values(
        HostileCase{"WrongTag",
                    loggedIn().expect("A2 EXAMINE \"INBOX\"").send("A7 OK done\r\n"),
                    {"Exception", "IMAP response with a wrong tag"}},
        HostileCase{"ReusedTag",
                    examined().expect("A3 UID SEARCH UNSEEN").send("A2 OK again\r\n"),
                    {"Exception", "IMAP response with a wrong tag"}},
        HostileCase{"ByeMidCommand",
                    loggedIn().expect("A2 EXAMINE \"INBOX\"").send("* 3 EXISTS\r\n* BYE going\r\n"),
                    {"Exception", "Server closed the connection: going"}},
        HostileCase{"ResetMidCommand",
                    loggedIn().expect("A2 EXAMINE \"INBOX\"").send("* 3 EXI").reset(),
                    {"ESockError", "Connection closed"}},
        HostileCase{"UntaggedResponsesThatNeverStop",
                    loggedIn().expect("A2 EXAMINE \"INBOX\"").flood("* OK still here\r\n", 8u << 20),
                    {"Exception", "Too many IMAP responses"}},
        HostileCase{"EndlessLine",
                    loggedIn().expect("A2 EXAMINE \"INBOX\"").flood("* OK x", 4u << 20),
                    {"ESockError", "Line too long"}},
        HostileCase{"LiteralThatClaimsGigabytes",
                    searched("7")
                        .expect("A4 UID FETCH 7 " + FetchItems)
                        .send("* 1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM)] {4000000000}\r\n"),
                    {"ESockError", "IMAP response too large"}},
        HostileCase{"EndlessLiteral",
                    searched("7")
                        .expect("A4 UID FETCH 7 " + FetchItems)
                        .send("* 1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM)] {200000}\r\n")
                        .flood("{200000}\r\n", 8u << 20),
                    {"ESockError", "IMAP response too large"}},
        HostileCase{"AMillionUidsInSearch",
                    examined().expect("A3 UID SEARCH UNSEEN").send(manyUids()),
                    {"ESockError", "Line too long"}},
        HostileCase{"MoreUnreadThanMessages", searched("1 2 3 4"), {"Exception", "Invalid IMAP response"}},
        HostileCase{"AUidTwiceInSearch", searched("2 2"), {"Exception", "Invalid IMAP response"}},
        HostileCase{
            "FetchOfAMessageNotAsked",
            searched("7")
                .expect("A4 UID FETCH 7 " + FetchItems)
                .send("* 1 FETCH (UID 8 RFC822.SIZE 1 BODY[HEADER.FIELDS (FROM)] NIL)\r\nA4 OK done\r\n"),
            {"Exception", "FETCH response for a message not asked for"}},
        HostileCase{
            "FetchOfAMessageTwice",
            searched("7")
                .expect("A4 UID FETCH 7 " + FetchItems)
                .send("* 1 FETCH (UID 7 RFC822.SIZE 1 BODY[HEADER.FIELDS (FROM)] NIL)\r\n"
                      "* 1 FETCH (UID 7 RFC822.SIZE 1 BODY[HEADER.FIELDS (FROM)] NIL)\r\nA4 OK done\r\n"),
            {"Exception", "FETCH response for a message not asked for"}},
        HostileCase{"NoUidValidity",
                    loggedIn().expect("A2 EXAMINE \"INBOX\"").send("* 3 EXISTS\r\nA2 OK done\r\n"),
                    {"Exception", "Mailbox without UIDVALIDITY"}},
        HostileCase{"GarbageResponse",
                    loggedIn().expect("A2 EXAMINE \"INBOX\"").send("* 3 EXISTS (\r\n"),
                    {"Exception", "Invalid IMAP response"}}),
    CaseName());
