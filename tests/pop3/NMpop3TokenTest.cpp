// The POP3 client's log-in with a bearer token (AUTH OAUTHBEARER and XOAUTH2, RFC 7628 and RFC 5034)
// against scripted peers: the mechanism the CAPA's SASL line allows, the two-step exchange, the answer
// to an error challenge, and servers that never end the exchange. A token never goes as a password, nor
// over a connection without TLS.
#include <gtest/gtest.h>
#include <string>

#include <QTemporaryDir>

#include "net/BearerSasl.h"
#include "pop3/NMpop3.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Raised.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"

namespace
{
// Member order is construction order here: `made` reads `folder`'s path and `good` comes from
// `made`, so reordering the fields would use them before they exist.
struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server good = made.server("good", "127.0.0.1");
};

const TestCertificates::Server& cert()
{
    // Built once, on the first call, and never deleted here, so the temporary folder and its
    // certificates stay on disk for every case in the process; SSL_CERT_FILE is pointed at the
    // test CA before any case connects.
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return made->good;
}

// For user "ann" and token "t0k", as RFC 7628 and the XOAUTH2 documentation write them.
const std::string OAuthBearer = bearersasl::base64(std::string("n,a=ann,\001auth=Bearer t0k\001\001"));
const std::string XOAuth2 = bearersasl::base64(std::string("user=ann\001auth=Bearer t0k\001\001"));
// An error challenge: {"status":"401"}.
const std::string ErrorChallenge = "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n";
// A CAPA reply naming both token mechanisms after PLAIN, so the first case shows OAUTHBEARER
// chosen over XOAUTH2 whatever the listed order.
const std::string BothListed = "+OK\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\nRESP-CODES\r\n.\r\n";

// The peer starts TLS at once with the "good" certificate, greets, waits for CAPA and sends
// `capa`; callers chain the rest of the exchange with `replies`.
PeerScript secure(const std::string& capa)
{
    return PeerScript().tls(cert().certFile, cert().keyFile).send("+OK ready\r\n").expect("CAPA").send(capa);
}

// One scripted exchange: the peer's script, what `Connect` should raise, whether that came as
// ETokenRefused, and the exact lines the client must send.
struct TokenCase
{
    const char* name;
    PeerScript script;
    Raised expected;
    bool tokenRefused;
    std::string transcript;
    const char* scheme = "pop3s://";
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const TokenCase& c)
{
    return out << c.name;
}

class TokenLogIns : public ::testing::TestWithParam<TokenCase>
{
};
} // namespace

TEST_P(TokenLogIns, TakeTheListedMechanismAndNameARefusedToken)
{
    const TokenCase& c = GetParam();
    ScriptedPeer peer(c.script);
    TNMPOP3 client;
    client.Host = c.scheme + peer.address() + ":" + std::to_string(peer.port());
    client.UserID = "ann";
    client.BearerToken = "t0k";
    // Bounds the client's wait for each reply line.
    client.ReadLnTimeOut = 10000;
    bool tokenRefused = false;
    const Raised got = raised([&] {
        // ETokenRefused is recorded and rethrown so `raised` still sees it; every refusal case
        // expects the kind "Exception", so this flag is the only check that a refusal came as
        // ETokenRefused and not as another exception.
        try {
            client.Connect();
            client.Disconnect();
        } catch (const ETokenRefused&) {
            tokenRefused = true;
            throw;
        }
    });
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(tokenRefused, c.tokenRefused);
    // Connect may have thrown mid-session, so the client is aborted before waiting on the peer,
    // and the transcript is read only after the peer has finished.
    client.Abort();
    ASSERT_TRUE(peer.waitFinished());
    // The first connection's lines must match exactly, and no line may have missed the script.
    EXPECT_EQ(peer.transcript(0), c.transcript);
    EXPECT_TRUE(peer.mismatches().empty());
}

// Error challenges are answered per mechanism: OAUTHBEARER with AQ== (which the case name calls
// 0x01), XOAUTH2 with an empty line. A further challenge after that answer is cancelled with "*"
// and reported as OutOfStep, and where the peer keeps challenging the client sends nothing after
// "*". A [SYS/TEMP] refusal is not blamed on the token. Without CAPA, without a listed token
// mechanism or without TLS, only CAPA and QUIT go out, so no password is tried. A refused AUTH
// line gives a plain "Authentication failed".
INSTANTIATE_TEST_SUITE_P(
    Exchanges, TokenLogIns,
    ::testing::Values(
        TokenCase{"OAuthBearerPreferredInTwoSteps",
                  secure(BothListed)
                      .replies({{"AUTH OAUTHBEARER", "+ \r\n"},
                                {OAuthBearer, "+OK in\r\n"},
                                {"STAT", "+OK 0 0\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"nothing", ""},
                  false,
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + OAuthBearer + "\r\nSTAT\r\nQUIT\r\n"},
        TokenCase{"XOAuth2WhereOnlyItIsListed",
                  secure("+OK\r\nSASL xoauth2\r\n.\r\n")
                      .replies({{"AUTH XOAUTH2", "+\r\n"},
                                {XOAuth2, "+OK in\r\n"},
                                {"STAT", "+OK 0 0\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"nothing", ""},
                  false,
                  "CAPA\r\nAUTH XOAUTH2\r\n" + XOAuth2 + "\r\nSTAT\r\nQUIT\r\n"},
        TokenCase{"OAuthBearersErrorIsAnsweredWith0x01",
                  secure(BothListed)
                      .replies({{"AUTH OAUTHBEARER", "+ \r\n"},
                                {OAuthBearer, ErrorChallenge},
                                {"AQ==", "-ERR [AUTH] invalid token\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", BearerText::Refused},
                  true,
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + OAuthBearer + "\r\nAQ==\r\nQUIT\r\n"},
        TokenCase{"XOAuth2sErrorIsAnsweredWithAnEmptyLine",
                  secure("+OK\r\nSASL XOAUTH2\r\n.\r\n")
                      .replies({{"AUTH XOAUTH2", "+ \r\n"},
                                {XOAuth2, ErrorChallenge},
                                {"", "-ERR invalid\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", BearerText::Refused},
                  true,
                  "CAPA\r\nAUTH XOAUTH2\r\n" + XOAuth2 + "\r\n\r\nQUIT\r\n"},
        TokenCase{"ARefusalWithoutAChallengeIsTheTokens",
                  secure(BothListed)
                      .replies({{"AUTH OAUTHBEARER", "+ \r\n"},
                                {OAuthBearer, "-ERR [AUTH] no\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", BearerText::Refused},
                  true,
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + OAuthBearer + "\r\nQUIT\r\n"},
        TokenCase{"ARefusalThatNamesTheServerIsNotTheTokens",
                  secure(BothListed)
                      .replies({{"AUTH OAUTHBEARER", "+ \r\n"},
                                {OAuthBearer, "-ERR [SYS/TEMP] later\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", "Server temporarily unavailable: later"},
                  false,
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + OAuthBearer + "\r\nQUIT\r\n"},
        TokenCase{
            "NoTokenMechanismNeverTriesThePassword",
            secure("+OK\r\nSASL PLAIN\r\nUSER\r\n.\r\n").replies({{"QUIT", "+OK bye\r\n", PeerReply::Close}}),
            {"Exception", BearerText::NoMechanism},
            false,
            "CAPA\r\nQUIT\r\n"},
        TokenCase{"NoCapaIsNoTokenMechanism",
                  PeerScript()
                      .tls(cert().certFile, cert().keyFile)
                      .send("+OK ready\r\n")
                      .replies({{"CAPA", "-ERR what\r\n"}, {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", BearerText::NoMechanism},
                  false,
                  "CAPA\r\nQUIT\r\n"},
        TokenCase{"NeverOverPlainText",
                  PeerScript()
                      .send("+OK ready\r\n")
                      .replies({{"CAPA", BothListed}, {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", BearerText::NeedsTls},
                  false,
                  "CAPA\r\nQUIT\r\n",
                  ""},
        TokenCase{"AChallengeAfterTheErrorIsCancelled",
                  secure(BothListed)
                      .replies({{"AUTH OAUTHBEARER", "+ \r\n"},
                                {OAuthBearer, ErrorChallenge},
                                {"AQ==", "+ eA==\r\n"},
                                {"*", "-ERR cancelled\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", BearerText::OutOfStep},
                  false,
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + OAuthBearer + "\r\nAQ==\r\n*\r\nQUIT\r\n"},
        TokenCase{"AnEndlessChallengeIsLeft",
                  secure(BothListed)
                      .replies({{"AUTH OAUTHBEARER", "+ \r\n"},
                                {OAuthBearer, ErrorChallenge},
                                {"AQ==", "+ eA==\r\n"},
                                {"*", "+ eA==\r\n"}},
                               "+ eA==\r\n"),
                  {"Exception", BearerText::OutOfStep},
                  false,
                  "CAPA\r\nAUTH OAUTHBEARER\r\n" + OAuthBearer + "\r\nAQ==\r\n*\r\n"},
        TokenCase{"AuthLineRefusedIsAFailedLogIn",
                  secure(BothListed)
                      .replies({{"AUTH OAUTHBEARER", "-ERR not today\r\n"},
                                {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                  {"Exception", "Authentication failed"},
                  false,
                  "CAPA\r\nAUTH OAUTHBEARER\r\nQUIT\r\n"}),
    CaseName());

TEST(TokenLogIn, ATokenOrUserThatTheResponseCannotCarryIsNeverSent)
{
    // Each pair breaks the response: 0x01 is the field separator, CR LF would start a new command,
    // and the user may not be empty.
    for (const auto& [user, token] : {std::pair<std::string, std::string>{"ann", "t\001k"},
                                      {"ann", "t\r\nQUIT"},
                                      {"", "t0k"},
                                      {"a\001nn", "t0k"}}) {
        ScriptedPeer peer(secure(BothListed));
        TNMPOP3 client;
        client.Host = "pop3s://" + peer.address() + ":" + std::to_string(peer.port());
        client.UserID = user;
        client.BearerToken = token;
        EXPECT_EQ(raised([&] { client.Connect(); }), (Raised{"Exception", "Authentication failed"}));
        // Zero connections shows the check happens before the client connects at all.
        EXPECT_EQ(peer.connections(), 0);
    }
}
