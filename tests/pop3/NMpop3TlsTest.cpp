// Secure connections of the POP3 client: TLS from the first byte (pop3s://, port 995) and STLS,
// against Dovecot with certificates this test makes when it starts, and against scripted peers that
// break the rules.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <QTemporaryDir>

#include "net/CertificateTrust.h"
#include "net/StlsServers.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "pop3/NMpop3.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/Raised.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"

using namespace std::chrono_literals;

namespace
{
// Dovecot listens here on 110 (STLS) and 995 (TLS); the certificates name this address.
const std::string Address = "127.0.0.95";
// Names that the tests' resolver maps to Address (no lookup leaves the machine).
const std::string ServerName = "mail.brevkig.test";
// A second name that the test resolver also sends to Address, so a certificate made for it is
// served where ServerName connects and does not match ServerName.
const std::string OtherName = "other.brevkig.test";

// The two messages ann has at the start of each SecurePop3 test, in this order: message 1 is the
// one deleted, and the summary of message 2 is expected to give the Subject as " To", with the
// space after the colon kept.
const std::string Mail1 = "From: Ann <ann@example.org>\r\nSubject: Et\r\n\r\nbody\r\n";
const std::string Mail2 = "From: Bo <bo@example.org>\r\nSubject: To\r\n\r\nbody\r\n";

// Reads the whole file in binary, so line ends come back byte for byte; a file that cannot be
// opened gives an empty string, because the iterator of a failed stream equals the end at once.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts every certificate question of the client into `asked` and answers it with `trust`, as the window
// would with the user's word.
void askInto(TPowersock& client, std::vector<std::string>& asked, const bool& trust)
{
    // Both are captured by reference, so `asked` and `trust` must outlive every connection of the
    // client; `trust` is read when a question comes, not when the handler is installed, which lets
    // a later answer() change the reply.
    client.OnCertificateQuestion = [&asked, &trust](TComponent*, const std::string& question, bool& trusted) {
        asked.push_back(question);
        trusted = trust;
    };
}

// The certificates of the whole run, made once; the client trusts their CA through SSL_CERT_FILE.
struct Certificates
{
    // Declared first because members are built in declaration order: the folder must exist before
    // `made` writes certificates into its path.
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    // Each server certificate is named for an address or host; with no signer given it is signed
    // by the test CA that SSL_CERT_FILE trusts, so only `good` and `named` pass the check unasked
    // where their name matches.
    TestCertificates::Server good = made.server("good", Address);
    TestCertificates::Server selfSigned = made.server("self", Address, TestCertificates::Signer::Itself);
    // Made for another address than Address, so when Dovecot on Address serves it, the name check
    // fails.
    TestCertificates::Server otherName = made.server("other", "127.0.0.96");
    TestCertificates::Server expired =
        made.server("expired", Address, TestCertificates::Signer::TestCa, -30, -1);
    TestCertificates::Server notYet = made.server("notyet", Address, TestCertificates::Signer::TestCa, 2, 30);
    // A second expired certificate with its own fingerprint, swapped in behind the same server to
    // show that trust is kept per fingerprint, not per server.
    TestCertificates::Server expiredToo =
        made.server("expired2", Address, TestCertificates::Signer::TestCa, -40, -2);
    TestCertificates::Server named = made.server("named", ServerName);
    TestCertificates::Server otherNamed = made.server("othernamed", OtherName);
    TestCertificates::Server commonNameOnly = made.serverNamedInCommonNameOnly("cnonly", ServerName);
};

// The resolver of these tests: the two names lead to Address, every other name is unknown.
void resolveTestNames()
{
    // inet_pton leaves the address in network byte order; it is copied into the resolver, which
    // answers 0 with that one address for the two test names and WSAHOST_NOT_FOUND with no address
    // for any other.
    winsock::u_long address = 0;
    winsock::inet_pton(winsock::AF_INET, Address.c_str(), &address);
    winsock::setResolver([address](const std::string& name) {
        return name == ServerName || name == OtherName
                   ? winsock::ResolveResult{0, {address}}
                   : winsock::ResolveResult{winsock::WSAHOST_NOT_FOUND, {}};
    });
}

// Every STLS server that a test's server has offered is forgotten, as if the user deleted the file.
void forgetStlsServers()
{
    // Both the file and the memory of this run are cleared; clearing only one would still leave
    // the server remembered and turn a bare host into one that requires STLS.
    std::filesystem::remove(stlsservers::filePath());
    stlsservers::forgetThisRun();
}

// Built on the first call only; the object is never deleted, so the temporary folder and its files
// last until the process ends. Every test that connects over TLS to a server with a CA-signed
// certificate calls this first, so SSL_CERT_FILE is set (overwriting any value) before that
// connection.
Certificates& certificates()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return *made;
}

class SecurePop3 : public ::testing::Test
{
protected:
    // Each step resets state a test leaves behind: refusals held in memory, the
    // trusted-certificate file, the STLS servers and the shown boxes, so every test starts with
    // nothing trusted or remembered. The user and messages go in before serve() starts Dovecot.
    void SetUp() override
    {
        certificates();
        resolveTestNames();
        dialogs::clearShown();
        certtrust::forgetRefusals();
        std::filesystem::remove(certtrust::filePath());
        forgetStlsServers();
        dovecot.addUser("ann", "secret");
        dovecot.addMessage("ann", Mail1);
        dovecot.addMessage("ann", Mail2);
        client.UserID = "ann";
        client.Password = "secret";
        client.ReadLnTimeOut = 10000;
        // Bound to the member `trusting`, so answer() decides the reply to questions asked after
        // it.
        askInto(client, asked, trusting);
    }
    void TearDown() override
    {
        // Puts back an answerer that OKs every box and drops the test resolver, so names stop
        // leading to Address after the test.
        dialogs::setAnswerer([](const DialogRecord&) { return IDOK; });
        winsock::setResolver(nullptr);
    }

    // TLS is enabled before the start, so the one certificate is served on both 995 and, after
    // STLS, on 110.
    void serve(const TestCertificates::Server& cert)
    {
        dovecot.enableTls(cert.certFile, cert.keyFile);
        BREVKIG_START_DOVECOT(dovecot);
    }
    // Only IDOK trusts; IDCANCEL or any other button refuses the next question.
    void answer(int button) { trusting = button == IDOK; }
    const std::vector<std::string>& questions() const { return asked; }
    // Polls Dovecot's log until ann's login line shows up with ", TLS" in it. Only the first
    // "Login: user=<ann>" line is checked: e.g. "Login: user=<ann>, ..., TLS\n" passes. If that
    // line has no newline yet, find gives npos and the substr runs to the end of the log.
    bool loggedInSecurely()
    {
        return eventually([&] {
            const std::string log = dovecot.log();
            const auto login = log.find("Login: user=<ann>");
            return login != std::string::npos &&
                   log.substr(login, log.find('\n', login) - login).find(", TLS") != std::string::npos;
        });
    }

    DovecotFixture dovecot{Address, 110};
    TNMPOP3 client;
    std::vector<std::string> asked;
    // False until a test calls answer(IDOK), so by default every certificate question is refused.
    bool trusting = false;
};

// One way of naming the server in the client's Host cell, the security level that cell must lead
// to, and which certificate Dovecot serves.
struct CellCase
{
    const char* name;
    std::string cell;
    Pop3Security security;
    // A pointer to a member of Certificates, applied to the one shared instance with .*; defaults
    // to the certificate for Address.
    TestCertificates::Server Certificates::*cert = &Certificates::good;
};

class SecureCells : public SecurePop3, public ::testing::WithParamInterface<CellCase>
{
};
} // namespace

TEST_P(SecureCells, CheckAndDeletionRunOverTlsWithoutAQuestion)
{
    serve(certificates().*(GetParam().cert));
    client.Host = GetParam().cell;
    bool secureAtLogIn = false;
    // Records Secure when OnConnect fires, so the case fails if the connection was still in plain
    // text at that moment.
    client.OnConnect = [&](TComponent*) { secureAtLogIn = client.Secure; };
    client.Connect();
    EXPECT_EQ(client.Security(), GetParam().security);
    EXPECT_TRUE(secureAtLogIn);
    // Dovecot lists PIPELINING: on the secure connection, after STLS asked anew.
    EXPECT_TRUE(client.Pipelining());
    // Both messages of SetUp: Mail1 and Mail2.
    EXPECT_EQ(client.MailCount(), 2);
    client.GetSummary(2);
    EXPECT_EQ(client.Summary.Subject, " To");
    // Message 1 is only marked here; the deletion takes effect when Disconnect ends the session,
    // and Dovecot applies it on its own time, hence the eventually below.
    client.DeleteMailMessage(1);
    client.Disconnect();

    // No question at all, because each case serves a CA-signed certificate for the name or address
    // the cell uses.
    EXPECT_TRUE(questions().empty());
    EXPECT_TRUE(loggedInSecurely()) << dovecot.log();
    EXPECT_TRUE(eventually([&] { return dovecot.messages("ann").size() == 1; }));
    // One message is left, and it must be Mail2, proving that number 1 was the one deleted.
    EXPECT_EQ(dovecot.messages("ann").begin()->second, Mail2);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, SecureCells,
    ::testing::Values(
        CellCase{"Pop3sDefaultPort", "pop3s://" + Address, Pop3Security::Implicit},
        CellCase{"BareHostOn995", Address + ":995", Pop3Security::Implicit},
        CellCase{"BareHostUpgradesWithStls", Address, Pop3Security::Opportunistic},
        CellCase{"Pop3RequiresStls", "pop3://" + Address + ":110", Pop3Security::StlsRequired},
        // A certificate for the host name, as a provider's are: checked against the name.
        CellCase{"HostName", "pop3s://" + ServerName, Pop3Security::Implicit, &Certificates::named},
        CellCase{"HostNameBehindStls", ServerName, Pop3Security::Opportunistic, &Certificates::named}),
    CaseName());

namespace
{
// Each case makes the client ask about a certificate: `reason` is the expected reason line of the
// question, `named` the CN it must show, `host` the host in its "Server:" line and in the trust
// file.
struct BadCertificateCase
{
    const char* name;
    TestCertificates::Server Certificates::*cert;
    std::string reason;
    std::string cell;
    std::string named = Address; // the name the certificate is for
    std::string host = Address;  // the host of the cell
};

class BadCertificates : public SecurePop3, public ::testing::WithParamInterface<BadCertificateCase>
{
};
} // namespace

TEST_P(BadCertificates, AskFirstAnnullerSendsNoLogInAndOkIsRemembered)
{
    const BadCertificateCase& c = GetParam();
    const TestCertificates::Server& cert = certificates().*(c.cert);
    serve(cert);
    client.Host = c.cell;
    const std::string server = c.host + (c.cell.find("pop3s") == 0 ? ":995" : ":110");

    answer(IDCANCEL);
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Certificate not trusted");
    EXPECT_FALSE(client.Connected);
    ASSERT_EQ(questions().size(), 1u);
    const std::string question = questions()[0];
    // Only the start and the end are compared exactly, because the issuer after "Udstedt af: " and
    // the validity dates differ per certificate; the validity line is only checked to be there.
    const std::string opening = "Serverens certifikat kan ikke godkendes.\nServer: " + server +
                                "\n\xC5rsag: " + c.reason + "\nUdstedt til: CN=" + c.named +
                                ",O=Brevkig tests\nUdstedt af: ";
    EXPECT_EQ(question.substr(0, opening.size()), opening) << question;
    const std::string ending =
        "\nSHA-256: " + cert.sha256 + "\nVil du stole p\xE5 dette certifikat for denne server fremover?";
    // Guards the substr below, whose start would wrap around and throw if the question were
    // shorter than the ending.
    ASSERT_GE(question.size(), ending.size());
    EXPECT_EQ(question.substr(question.size() - ending.size()), ending) << question;
    EXPECT_NE(question.find("\nGyldigt: "), std::string::npos);
    // Nothing of the log-in reached the server.
    // Dovecot logs the ended connection on its own time, which a loaded machine can stretch.
    EXPECT_TRUE(
        eventually([&] { return dovecot.log().find("no auth attempts") != std::string::npos; }, 20000))
        << dovecot.log();
    // No login line for ann anywhere, so the user name and password never reached Dovecot.
    EXPECT_EQ(dovecot.log().find("user=<ann>"), std::string::npos) << dovecot.log();

    // The refusal holds for this run: no second question.
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Certificate not trusted");
    EXPECT_EQ(questions().size(), 1u);

    // After a restart (refusals forgotten) "OK" trusts it, for good.
    certtrust::forgetRefusals();
    answer(IDOK);
    client.Connect();
    EXPECT_EQ(client.MailCount(), 2);
    client.Disconnect();
    EXPECT_EQ(questions().size(), 2u);
    EXPECT_EQ(fileText(certtrust::filePath()), server + " " + cert.sha256 + "\n");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(certtrust::filePath().c_str(), &info), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The trust file alone must now carry the decision: the third connection goes through with the
    // question count still at 2.
    certtrust::forgetRefusals(); // as at the next start: only the file remembers
    client.Connect();
    client.Disconnect();
    EXPECT_EQ(questions().size(), 2u) << "a trusted certificate is not asked about again";
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, BadCertificates,
    ::testing::Values(BadCertificateCase{"SelfSigned", &Certificates::selfSigned,
                                         "certifikatet er selvsigneret", "pop3s://" + Address},
                      BadCertificateCase{"WrongName", &Certificates::otherName,
                                         "certifikatet g\xE6"
                                         "lder ikke for dette servernavn",
                                         "pop3s://" + Address, "127.0.0.96"},
                      BadCertificateCase{"Expired", &Certificates::expired,
                                         "certifikatet er udl\xF8"
                                         "bet",
                                         "pop3s://" + Address},
                      BadCertificateCase{"NotYetValid", &Certificates::notYet,
                                         "certifikatet er endnu ikke gyldigt", "pop3s://" + Address},
                      BadCertificateCase{"ExpiredBehindStls", &Certificates::expired,
                                         "certifikatet er udl\xF8"
                                         "bet",
                                         Address},
                      // A name that leads to the server, and a good certificate for another name.
                      BadCertificateCase{"WrongHostName", &Certificates::otherNamed,
                                         "certifikatet g\xE6"
                                         "lder ikke for dette servernavn",
                                         "pop3s://" + ServerName, OtherName, ServerName},
                      // The name in the CN alone is no name the certificate was issued for.
                      BadCertificateCase{"HostNameInTheCommonNameOnly", &Certificates::commonNameOnly,
                                         "certifikatet g\xE6"
                                         "lder ikke for dette servernavn",
                                         "pop3s://" + ServerName, ServerName, ServerName}),
    CaseName());

TEST_F(SecurePop3, AChangedCertificateThatFailsItsCheckIsAskedAboutAgain)
{
    // The first connection trusts the expired certificate, so its fingerprint is stored for
    // Address:995.
    serve(certificates().expired);
    client.Host = "pop3s://" + Address;
    answer(IDOK);
    client.Connect();
    client.Disconnect();
    ASSERT_EQ(questions().size(), 1u);

    // Stopped first so that the replacement can listen on the same address and ports.
    dovecot.stop();
    // The replacement has no messages; the test ends at the refusal, before any log-in.
    DovecotFixture replaced{Address, 110};
    replaced.addUser("ann", "secret");
    replaced.enableTls(certificates().expiredToo.certFile, certificates().expiredToo.keyFile);
    BREVKIG_START_DOVECOT(replaced);
    answer(IDCANCEL);
    // Same server and port, but a fingerprint the file does not hold, so the client asks again and
    // the new fingerprint is in the question.
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Certificate not trusted");
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_NE(questions()[1].find(certificates().expiredToo.sha256), std::string::npos);
}

// ---- Peers that break the rules ----------------------------------------------------------------

namespace
{
const std::string Greeting = "+OK ready\r\n";
// A CAPA reply in multi-line form, ended by ".", that lists STLS.
const std::string ListsStls = "+OK\r\nUIDL\r\nSTLS\r\n.\r\n";
// Anything but a ServerHello: the bytes of a plain-text server.
const std::string Garbage = "+OK POP3 ready, no TLS here\r\n";

enum class Scheme
{
    Pop3s,
    Pop3,
    Bare
};

// One scripted peer and what the client must do with it: the failure text, the bytes it may send,
// and whether the peer's host:port ends up among the STLS servers.
struct HostileCase
{
    const char* name;
    Scheme scheme;
    PeerScript script;
    std::string failure;     // exact, or the start of it when `prefixOnly`
    std::string transcript;  // exact, or what the client sent in the clear before TLS
    bool prefixOnly = false; // the rest of the transcript is the ClientHello: nothing in plain text
    // Passed to ReadLnTimeOut; a small value makes the silent peer hit the deadline quickly.
    int deadline = 10000;
    bool remembered = false;    // the server listed STLS: its line is in tls-servers afterwards
    bool offeredBefore = false; // its line was there before the connection
};

// Lets gtest print a case by its name instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const HostileCase& c)
{
    return out << c.name;
}

class HostilePeers : public ::testing::TestWithParam<HostileCase>
{
protected:
    // Cleared both before and after, so a line written by an offeredBefore case does not carry
    // into the next case or other tests.
    void SetUp() override { forgetStlsServers(); }
    void TearDown() override { forgetStlsServers(); }
};
} // namespace

TEST_P(HostilePeers, FailTheAccountBeforeAnyCredentialGoesOut)
{
    const HostileCase& c = GetParam();
    ScriptedPeer peer(c.script);
    TNMPOP3 client;
    const std::string hostPort = peer.address() + ":" + std::to_string(peer.port());
    client.Host = c.scheme == Scheme::Pop3s  ? "pop3s://" + hostPort
                  : c.scheme == Scheme::Pop3 ? "pop3://" + hostPort
                                             : hostPort;
    client.UserID = "bob";
    client.Password = "pw";
    client.ReadLnTimeOut = c.deadline;
    std::vector<std::string> questions;
    const bool trust = false;
    askInto(client, questions, trust);
    // Simulates an earlier STLS offer, which makes a bare host require STLS on this connection.
    if (c.offeredBefore)
        stlsservers::remember(hostPort);

    const std::string failure = failureOf([&] { client.Connect(); });
    // Remembered if the peer listed STLS in this run, even when the handshake then failed, or if
    // it was there before.
    EXPECT_EQ(stlsservers::remembered(hostPort), c.remembered || c.offeredBefore);
    // For handshake failures only the start is fixed; the rest of the text is not compared.
    if (c.prefixOnly)
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    else
        EXPECT_EQ(failure, c.failure);
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.Busy);
    EXPECT_TRUE(questions.empty());
    // Waits for the peer to end its script, so every byte it read is in the transcript.
    ASSERT_TRUE(peer.waitFinished());
    const std::string said = peer.transcript();
    if (!c.prefixOnly) {
        EXPECT_EQ(said, c.transcript);
        return;
    }
    // The plain-text part must match exactly; everything after it must start with 0x16, the TLS
    // handshake record type, and contain no POP3 command in the clear.
    EXPECT_EQ(said.substr(0, c.transcript.size()), c.transcript);
    const std::string rest = said.substr(c.transcript.size());
    // The peer may not have read it, but what it read is a TLS record, and nothing in plain text.
    if (!rest.empty()) {
        EXPECT_EQ(rest[0], '\x16') << "a TLS handshake record first";
    }
    for (const char* word : {"USER", "PASS", "QUIT", "CAPA"})
        EXPECT_EQ(rest.find(word), std::string::npos) << word;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeers,
    ::testing::Values(
        HostileCase{"GarbageInsteadOfServerHello", Scheme::Pop3s, PeerScript().delay(50ms).send(Garbage),
                    "TLS handshake failed: wrong version number", "", true},
        HostileCase{"CloseInMidHandshake", Scheme::Pop3s, PeerScript().delay(100ms).close(),
                    "TLS handshake failed: connection closed", "", true},
        HostileCase{"SilentHandshakeEndsAtTheDeadline", Scheme::Pop3s, PeerScript().silence(),
                    "TLS handshake failed: timed out", "", true, 300},
        HostileCase{"StlsListedButTheHandshakeFails", Scheme::Bare,
                    PeerScript()
                        .send(Greeting)
                        .expect("CAPA")
                        .send(ListsStls)
                        .expect("STLS")
                        .send("+OK go\r\n")
                        .delay(50ms)
                        .send(Garbage),
                    "TLS handshake failed: wrong version number", "CAPA\r\nSTLS\r\n", true, 10000, true},
        HostileCase{"BytesInjectedAfterTheStlsReply", Scheme::Bare,
                    PeerScript().send(Greeting).expect("CAPA").send(ListsStls).expect("STLS").send(
                        "+OK go\r\n+OK Logged in.\r\n"),
                    "Unrequested data from the server", "CAPA\r\nSTLS\r\n", false, 10000, true},
        HostileCase{"Pop3WithoutStlsInCapa", Scheme::Pop3,
                    PeerScript().send(Greeting).replies({{"CAPA", "+OK\r\nUIDL\r\nUSER\r\n.\r\n"},
                                                         {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                    "Server does not offer STLS", "CAPA\r\nQUIT\r\n"},
        HostileCase{"Pop3WhereCapaIsRefused", Scheme::Pop3,
                    PeerScript().send(Greeting).replies({{"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                    "Server does not offer STLS", "CAPA\r\nQUIT\r\n"},
        HostileCase{"StlsRefused", Scheme::Bare,
                    PeerScript().send(Greeting).replies({{"CAPA", ListsStls},
                                                         {"STLS", "-ERR not now\r\n"},
                                                         {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
                    "STLS refused: -ERR not now\r\n", "CAPA\r\nSTLS\r\nQUIT\r\n", false, 10000, true},
        // Someone on the path deleted the STLS line of a server that has offered it before.
        HostileCase{
            .name = "StlsNoLongerListedByAServerThatOfferedIt",
            .scheme = Scheme::Bare,
            .script = PeerScript().send(Greeting).replies({{"CAPA", "+OK\r\nUIDL\r\nUSER\r\n.\r\n"},
                                                           {"QUIT", "+OK bye\r\n", PeerReply::Close}}),
            .failure = "Server does not offer STLS",
            .transcript = "CAPA\r\nQUIT\r\n",
            .offeredBefore = true},
        HostileCase{
            .name = "CapaRefusedByAServerThatOfferedStls",
            .scheme = Scheme::Bare,
            .script = PeerScript().send(Greeting).replies({{"QUIT", "+OK bye\r\n", PeerReply::Close}}),
            .failure = "Server does not offer STLS",
            .transcript = "CAPA\r\nQUIT\r\n",
            .offeredBefore = true}),
    CaseName());

// Four cells the client must reject: another scheme, port 0, a user part and a path. Each fails
// with the cell in the text before any connection, and leaves the client not busy.
TEST(ServerCellOfTheClient, ACellThatDoesNotParseFailsBeforeAnyConnection)
{
    ScriptedPeer peer(PeerScript().send(Greeting));
    TNMPOP3 client;
    client.UserID = "bob";
    client.Password = "pw";
    for (const std::string& cell :
         {"imaps://" + peer.address(), peer.address() + ":0", "pop3s://bob@" + peer.address(),
          peer.address() + ":" + std::to_string(peer.port()) + "/x"}) {
        client.Host = cell;
        EXPECT_EQ(failureOf([&] { client.Connect(); }), "Invalid server: " + cell);
        EXPECT_FALSE(client.Busy);
    }
    // The peer was never contacted by any of the four.
    EXPECT_EQ(peer.connections(), 0);
}

// ---- Memory while the question waits ----------------------------------------------------------------

TEST(CertificateQuestion, WhileItWaitsTheServerCannotFillTheMemory)
{
    // Sets SSL_CERT_FILE before the client's first connection; the self-signed certificate still
    // fails the check, which opens the question.
    certificates();
    const TestCertificates::Server& cert = certificates().selfSigned;
    // 64 << 20 = 67108864 bytes the peer tries to send while the question stays open.
    const std::size_t flood = 64u << 20;
    ScriptedPeer peer(PeerScript().tls(cert.certFile, cert.keyFile).flood("+OK flood\r\n", flood));
    TNMPOP3 client;
    client.Host = "pop3s://" + peer.address() + ":" + std::to_string(peer.port());
    client.UserID = "bob";
    client.Password = "pw";
    client.ReadLnTimeOut = 10000;
    certtrust::forgetRefusals();
    bool held = false;
    std::int64_t unread = -1;
    // Nobody answers for as long as it takes the server to send what it can: the question stays open.
    client.OnCertificateQuestion = [&](TComponent*, const std::string&, bool& trust) {
        // Waits up to 30000 for the client to stop reading, or for the peer to end; then records
        // whether reading was held and how much was buffered, and refuses.
        eventually([&] { return client.ReadHeld || peer.finished() > 0; }, 30000);
        held = client.ReadHeld;
        unread = client.InBuffer.Size();
        trust = false;
    };
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Certificate not trusted");
    EXPECT_TRUE(held) << "the reading never stopped";
    // What was buffered is above zero and at most kMaxUnread, so the flood was read in part and
    // then held.
    EXPECT_LE(unread, TPowersock::kMaxUnread);
    EXPECT_GT(unread, 0);
    EXPECT_FALSE(client.Connected);
    // The refusal drops the buffered bytes.
    EXPECT_EQ(client.InBuffer.Size(), 0);
    ASSERT_TRUE(peer.waitFinished());
    // The peer could not send all 64 MiB, because the client stopped reading while the question
    // waited.
    EXPECT_LT(peer.sent(), flood) << "the server could send it all";
    // The client sent no POP3 command at all inside TLS.
    EXPECT_EQ(peer.transcript(), "") << "nothing sent on the connection";
}

// ---- Nobody to ask ------------------------------------------------------------------------------

TEST_F(SecurePop3, WithNobodyToAskTheCertificateIsRefusedAndNothingIsSentOrKept)
{
    serve(certificates().selfSigned);
    client.Host = "pop3s://" + Address;
    // A client that no window owns (a tool on Qt Core alone): no question installed, and no box that
    // could be answered either.
    client.OnCertificateQuestion = nullptr;
    // Both set to empty; the previous ones are returned and put back below.
    const dialogs::Answerer answerer = dialogs::setAnswerer({});
    const dialogs::Presenter presenter = dialogs::setPresenter({});
    ::testing::internal::CaptureStderr();
    // What the client writes to stderr meanwhile is captured and discarded.
    const std::string failure = failureOf([&] { client.Connect(); });
    ::testing::internal::GetCapturedStderr();
    dialogs::setAnswerer(answerer);
    dialogs::setPresenter(presenter);
    EXPECT_EQ(failure, "Certificate not trusted");
    // With no question installed, the client refuses on its own instead of opening a box.
    EXPECT_TRUE(dialogs::shown().empty()) << "the socket shows no box of its own";
    EXPECT_FALSE(std::filesystem::exists(certtrust::filePath())) << "nothing was trusted";
    EXPECT_TRUE(
        eventually([&] { return dovecot.log().find("no auth attempts") != std::string::npos; }, 20000))
        << dovecot.log();
    EXPECT_EQ(dovecot.log().find("user=<ann>"), std::string::npos) << dovecot.log();
}

// ---- The question goes to the client's owner ----------------------------------------------------

namespace
{
// Who answers the certificate question, and with what.
enum class Owner
{
    Trusts,  // the owner's question, answered "OK"
    Refuses, // answered "Annuller"
    Absent   // nobody installed a question
};

struct QuestionCase
{
    const char* name;
    Owner owner;
    std::string failure;
    std::string transcript; // what the client sent inside TLS
};

std::ostream& operator<<(std::ostream& out, const QuestionCase& c)
{
    return out << c.name;
}

class QuestionOwners : public ::testing::TestWithParam<QuestionCase>
{
protected:
    // The answerer returns IDOK, so a box shown by the socket itself would trust the certificate
    // and make a refusing case fail; the previous answerer is kept in `before`.
    void SetUp() override
    {
        certificates();
        certtrust::forgetRefusals();
        std::filesystem::remove(certtrust::filePath());
        dialogs::clearShown();
        // Were the socket to show a box of its own, the box would trust the certificate.
        before = dialogs::setAnswerer([](const DialogRecord&) { return IDOK; });
    }
    // Restores the answerer and removes trust left by the OK case.
    void TearDown() override
    {
        dialogs::setAnswerer(before);
        certtrust::forgetRefusals();
        std::filesystem::remove(certtrust::filePath());
    }

    dialogs::Answerer before;
};
} // namespace

TEST_P(QuestionOwners, OnlyTheOwnersYesLetsTheLogInGoOut)
{
    const QuestionCase& c = GetParam();
    const TestCertificates::Server& cert = certificates().selfSigned;
    // The peer speaks TLS with the self-signed certificate and, once trusted, answers a full
    // session: USER, PASS, STAT and QUIT.
    ScriptedPeer peer(PeerScript()
                          .tls(cert.certFile, cert.keyFile)
                          .send(Greeting)
                          .replies({
                              {"USER bob", "+OK\r\n"},
                              {"PASS pw", "+OK\r\n"},
                              {"STAT", "+OK 1 320\r\n"},
                              {"QUIT", "+OK bye\r\n", PeerReply::Close},
                          }));
    const std::string server = peer.address() + ":" + std::to_string(peer.port());
    TNMPOP3 client;
    client.Host = "pop3s://" + server;
    client.UserID = "bob";
    client.Password = "pw";
    client.ReadLnTimeOut = 10000;
    std::vector<std::string> asked;
    // Only the Trusts owner says yes; Absent installs no handler at all.
    const bool trust = c.owner == Owner::Trusts;
    if (c.owner != Owner::Absent)
        askInto(client, asked, trust);

    // Connect and Disconnect run in one failureOf, so the OK case expects "(nothing raised)" and
    // the refused cases stop at Connect.
    const std::string failure = failureOf([&] {
        client.Connect();
        client.Disconnect();
    });
    EXPECT_EQ(failure, c.failure);
    EXPECT_TRUE(dialogs::shown().empty()) << "the socket shows no box of its own";
    // One question for an installed handler, none when absent.
    ASSERT_EQ(asked.size(), c.owner == Owner::Absent ? 0u : 1u);
    if (!asked.empty()) {
        const std::string opening = "Serverens certifikat kan ikke godkendes.\nServer: " + server +
                                    "\n\xC5rsag: certifikatet er selvsigneret\n";
        EXPECT_EQ(asked[0].substr(0, opening.size()), opening) << asked[0];
    }
    // The trust file is written only when the owner trusted the certificate.
    EXPECT_EQ(std::filesystem::exists(certtrust::filePath()), trust) << "trusted only on the owner's yes";
    ASSERT_TRUE(peer.waitFinished());
    // Everything the client said inside TLS: the whole session when trusted, nothing when refused.
    EXPECT_EQ(peer.transcript(), c.transcript);
}

INSTANTIATE_TEST_SUITE_P(Answers, QuestionOwners,
                         ::testing::Values(QuestionCase{"OkLogsIn", Owner::Trusts, "(nothing raised)",
                                                        "CAPA\r\nUSER bob\r\nPASS pw\r\nSTAT\r\nQUIT\r\n"},
                                           QuestionCase{"AnnullerSendsNothing", Owner::Refuses,
                                                        "Certificate not trusted", ""},
                                           QuestionCase{"NoQuestionInstalledIsAnnuller", Owner::Absent,
                                                        "Certificate not trusted", ""}),
                         CaseName());

// ---- The STLS servers' memory -------------------------------------------------------------------

TEST_F(SecurePop3, AServerThatOffersStlsIsRememberedInAFileOfTheUsersOwn)
{
    serve(certificates().good);
    client.Host = Address;
    client.Connect();
    client.Disconnect();
    EXPECT_EQ(client.Security(), Pop3Security::Opportunistic);
    EXPECT_EQ(fileText(stlsservers::filePath()), Address + ":110\n");
    // The file lies in the same folder as the trusted certificates.
    EXPECT_EQ(std::filesystem::path(stlsservers::filePath()).parent_path(),
              std::filesystem::path(certtrust::filePath()).parent_path())
        << "beside the trusted certificates";
    struct stat info
    {
    };
    ASSERT_EQ(::stat(stlsservers::filePath().c_str(), &info), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // From then on the account requires it, and still goes through where it is offered.
    stlsservers::forgetThisRun(); // as at the next start: only the file remembers
    client.Connect();
    EXPECT_EQ(client.Security(), Pop3Security::StlsRequired);
    EXPECT_TRUE(client.Secure);
    client.Disconnect();
    // The second offer leaves the file as it was: no duplicate line.
    EXPECT_EQ(fileText(stlsservers::filePath()), Address + ":110\n") << "one line per server";
}
