// Accounts that log in with OAuth2 bearer tokens, against a real Dovecot on loopback that validates
// them (JWTs signed with the test's key), over pop3s:// and imaps://: a good token lists the mailbox, an
// expired one is renewed once, a second refusal fails the account with the text the token source gave,
// and "Slet post" logs in the same way.
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <QtGlobal>

#include "check/AccountCheck.h"
#include "check/AccountDeletion.h"
#include "check/CheckRun.h"
#include "check/LogInSlot.h"
#include "check/SeenMarking.h"
#include "check/WatchRun.h"
#include "platform/sockets/HostsFile.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ChecksInProcess.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TestJwt.h"

namespace
{
const std::string Address = "127.0.0.138";
const std::string Key = "the tests' signing key, 32 bytes";
const std::string Issuer = "https://login.brevkig.test";
constexpr char kAgain[] = "Log ind igen i Setup";

struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server good = made.server("good", Address);
    TestCertificates::Server provider = made.server("provider", "imap.gmail.com");
};

const Certificates& certs()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return *made;
}

const TestCertificates::Server& cert()
{
    return certs().good;
}

std::string token(bool expired)
{
    const qint64 now = std::time(nullptr);
    return testJwt(Key, "ann", expired ? now - 3600 : now + 3600, Issuer);
}

struct Scheme
{
    const char* name;
    std::string cell; // the Server cell, without the address
    bool imap;
};

std::ostream& operator<<(std::ostream& out, const Scheme& s)
{
    return out << s.name;
}

class TokenAccounts : public ::testing::TestWithParam<Scheme>
{
protected:
    void SetUp() override
    {
        if (GetParam().imap && !DovecotFixture::imapUnavailableReason().empty()) {
            if (DovecotFixture::required())
                FAIL() << DovecotFixture::imapUnavailableReason();
            GTEST_SKIP() << DovecotFixture::imapUnavailableReason();
        }
        dovecot.enableTls(cert().certFile, cert().keyFile);
        dovecot.enableImap();
        dovecot.enableOAuth2(Key, Issuer);
        dovecot.addUser("ann", "the-password");
        dovecot.addMessage("ann", "From: Bo <bo@example.org>\r\nSubject: Et\r\n\r\nbody\r\n");
        dovecot.addMessage("ann", "From: Cy <cy@example.org>\r\nSubject: To\r\n\r\nbody\r\n");
        BREVKIG_START_DOVECOT(dovecot);
        client.OnConnect = [this](TComponent*) { atLogIn.fire(); };
        client.ReadLnTimeOut = 10000;
        client.TimeOut = 10000;
    }

    // The account, whose token source gives the tokens in turn (true: an expired one) and notes the
    // renew arguments it was asked with.
    AccountToCheck account(std::vector<bool> expired)
    {
        AccountToCheck a;
        a.row = 1;
        a.name = "Hjem";
        a.server = GetParam().cell.substr(0, GetParam().cell.find("//") + 2) + Address +
                   GetParam().cell.substr(GetParam().cell.find("//") + 2);
        a.user = "ann";
        a.fetchToken = [this, expired](bool renew) -> std::optional<TokenLogIn> {
            const bool old = expired.at(asked.size());
            asked.push_back(renew);
            return TokenLogIn{token(old), kAgain};
        };
        return a;
    }

    AccountCheckResult check(const AccountToCheck& a)
    {
        AccountCheck accountCheck(a, nullptr, kMostListedMessages, [] { return AccountCheck::Clock::now(); });
        return accountCheck.run(client, atLogIn);
    }

    DovecotFixture dovecot{Address, 110};
    TNMPOP3 client;
    LogInSlot atLogIn;
    std::vector<bool> asked;
};
} // namespace

TEST_P(TokenAccounts, AGoodTokenListsTheMailboxWithNoPasswordAnywhere)
{
    const AccountCheckResult done = check(account({false}));
    ASSERT_FALSE(done.result.failure) << done.result.failure->message << "\n" << dovecot.log();
    EXPECT_EQ(done.result.count, 2);
    EXPECT_EQ(asked, std::vector<bool>{false});
    ASSERT_TRUE(done.listing);
    EXPECT_EQ(done.listing->messages().size(), 2u);
}

TEST_P(TokenAccounts, AnExpiredTokenIsRenewedOnceAndTheAccountIsListed)
{
    const AccountCheckResult done = check(account({true, false}));
    ASSERT_FALSE(done.result.failure) << done.result.failure->message << "\n" << dovecot.log();
    EXPECT_EQ(done.result.count, 2);
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
}

TEST_P(TokenAccounts, ASecondRefusalFailsTheAccountWithTheSourcesText)
{
    const AccountCheckResult done = check(account({true, true}));
    ASSERT_TRUE(done.result.failure);
    EXPECT_EQ(done.result.failure->message, kAgain) << dovecot.log();
    EXPECT_TRUE(done.result.failure->tokenRefused);
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
}

// The server's check is real: a token it should not take fails the account, however it was made.
TEST_P(TokenAccounts, ATokenOfAnotherKeyIssuerOrUserIsRefused)
{
    const qint64 later = std::time(nullptr) + 3600;
    for (const std::string& forged :
         {testJwt("another key", "ann", later, Issuer), testJwt(Key, "ann", later, "https://elsewhere.test"),
          testJwt(Key, "bo", later, Issuer)}) {
        AccountToCheck a = account({});
        a.fetchToken = [&forged](bool) { return std::optional<TokenLogIn>(TokenLogIn{forged, kAgain}); };
        const AccountCheckResult done = check(a);
        ASSERT_TRUE(done.result.failure) << forged;
        EXPECT_EQ(done.result.failure->message, kAgain);
    }
}

TEST_P(TokenAccounts, SletPostLogsInWithTheTokenAndRenewsARefusedOne)
{
    const AccountToCheck a = account({false, true, false});
    const AccountCheckResult listed = check(a);
    ASSERT_TRUE(listed.listing) << (listed.result.failure ? listed.result.failure->message : "");
    const MessageIdentity target = listed.listing->messages().front().identity;
    EXPECT_TRUE(accountOf(target).password.empty()) << "a token account's lines hold no secret";
    AccountDeletion deletion(target, kMostListedMessages, [] { return AccountDeletion::Clock::now(); });
    deletion.setTokenSource(a.fetchToken);
    const DeletionResult done = deletion.run(client, atLogIn);
    EXPECT_TRUE(done.deleted) << dovecot.log();
    EXPECT_EQ(asked, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(dovecot.messages("ann").size(), 1u);
}

// A deletion whose token cannot be had, or is refused again, says why after its box's text, as the
// account's check would; nothing is deleted.
TEST_P(TokenAccounts, SletPostWithoutAGoodTokenSaysWhy)
{
    const AccountCheckResult listed = check(account({false}));
    ASSERT_TRUE(listed.listing) << (listed.result.failure ? listed.result.failure->message : "");
    const MessageIdentity target = listed.listing->messages().front().identity;
    for (const bool raises : {true, false}) {
        SCOPED_TRACE(raises ? "no token to be had" : "refused again");
        AccountDeletion deletion(target, kMostListedMessages, [] { return AccountDeletion::Clock::now(); });
        deletion.setTokenSource([&](bool) -> std::optional<TokenLogIn> {
            if (raises)
                throw std::runtime_error("Kontoen skal logges ind igen");
            return TokenLogIn{token(true), kAgain};
        });
        const DeletionResult done = deletion.run(client, atLogIn);
        EXPECT_FALSE(done.deleted);
        EXPECT_EQ(done.reason, raises ? "Kontoen skal logges ind igen" : kAgain);
        EXPECT_EQ(dovecot.messages("ann").size(), 2u);
    }
}

// "Marker som læst" logs in as "Slet post" does, a refused token renewed once; refused again, the
// reason is the token source's text.
TEST_P(TokenAccounts, MarkerSomLaestLogsInWithTheTokenAndRenewsARefusedOne)
{
    if (!GetParam().imap)
        GTEST_SKIP() << "a POP3 server keeps no flag";
    // Refused first: once marked, the messages are no longer listed.
    for (const bool refusedAgain : {true, false}) {
        SCOPED_TRACE(refusedAgain ? "refused again" : "renewed");
        asked.clear();
        const AccountToCheck a = account({false, true, refusedAgain});
        const AccountCheckResult listed = check(a);
        ASSERT_TRUE(listed.listing) << (listed.result.failure ? listed.result.failure->message : "");
        std::vector<MessageIdentity> messages;
        for (const ListedMessage& m : listed.listing->messages())
            messages.push_back(m.identity);
        SeenMarking marking(messages, [] { return SeenMarking::Clock::now(); });
        marking.setTokenSource(a.fetchToken);
        const SeenResult done = marking.run(client);
        EXPECT_EQ(asked, (std::vector<bool>{false, false, true}));
        EXPECT_EQ(done.marked, !refusedAgain) << dovecot.log();
        EXPECT_EQ(done.reason, refusedAgain ? kAgain : "");
        for (const auto& [name, letters] : dovecot.flags("ann"))
            EXPECT_EQ(letters, refusedAgain ? "" : "S") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, TokenAccounts,
                         ::testing::Values(Scheme{"Pop3s", "pop3s://:995", false},
                                           Scheme{"Imaps", "imaps://:993", true}),
                         CaseName());

// The run renews a refused token where it fetched it, in helpers (which only report the refusal: they
// never renew) as in the program's own process; no token shows in a line.
TEST_P(TokenAccounts, ARunInHelpersOrInTheProgramRenewsARefusedTokenOnce)
{
    for (const bool inHelpers : {true, false}) {
        SCOPED_TRACE(inHelpers ? "in helpers" : "in the program's own process");
        std::optional<ChecksInProcess> inProcess;
        if (!inHelpers)
            inProcess.emplace();
        ASSERT_EQ(CheckRun::inThisProcess(), !inHelpers);
        for (const bool refusedAgain : {false, true}) {
            SCOPED_TRACE(refusedAgain ? "refused again" : "renewed");
            asked.clear();
            CheckRun run(client, atLogIn);
            std::vector<std::string> lines;
            run.onLine = [&lines](int, const ShownLine& line) { lines.push_back(line.text.toStdString()); };
            const CheckRunReport report = run.run({account({true, refusedAgain})}, false, FailureWatch());
            EXPECT_EQ(asked, (std::vector<bool>{false, true}));
            ASSERT_EQ(report.results.size(), 1u);
            if (refusedAgain) {
                ASSERT_TRUE(report.results[0].failure);
                EXPECT_EQ(report.results[0].failure->message, kAgain);
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find(kAgain), std::string::npos) << lines[0];
            } else {
                EXPECT_FALSE(report.results[0].failure) << report.results[0].failure->message;
                EXPECT_EQ(report.total, 2);
                EXPECT_EQ(lines.size(), 2u);
            }
            for (const std::string& line : lines)
                EXPECT_EQ(line.find("eyJ"), std::string::npos) << "no token in a line: " << line;
        }
    }
}

// A watch logs in with the row's token; where the server refuses it (expired since it was fetched), the
// watch starts again, once, with a renewed one, and a second refusal shows the source's text.
TEST_P(TokenAccounts, AWatchLogsInWithTheTokenAndStartsAgainOnceWithARenewedOne)
{
    if (!GetParam().imap)
        GTEST_SKIP() << "only IMAP rows are watched";
    for (const bool refusedAgain : {false, true}) {
        SCOPED_TRACE(refusedAgain ? "refused again" : "renewed");
        asked.clear();
        CheckRun run(client, atLogIn);
        WatchRun watches(run);
        std::vector<std::string> lines;
        watches.onLines = [&lines](int, const std::vector<ShownLine>& shown) {
            lines.clear();
            for (const ShownLine& line : shown)
                lines.push_back(line.text.toStdString());
        };
        watches.follow({account({true, refusedAgain})}, std::chrono::milliseconds{0});
        if (refusedAgain) {
            ASSERT_TRUE(eventually(
                [&] { return lines.size() == 1 && lines[0].find(kAgain) != std::string::npos; }, 20000))
                << (lines.empty() ? std::string("no lines") : lines[0]);
            EXPECT_FALSE(watches.live(1));
        } else {
            ASSERT_TRUE(eventually([&] { return watches.live(1) && lines.size() == 2; }, 20000));
            EXPECT_EQ(lines,
                      (std::vector<std::string>{"Bo <bo@example.org>  Et", "Cy <cy@example.org>  To"}));
        }
        EXPECT_EQ(asked, (std::vector<bool>{false, true}));
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("eyJ"), std::string::npos) << "no token in a line: " << line;
    }
}

// A provider's host name reaches the test's Dovecot through the tests' host names, in the program and in
// its helpers, and no lookup leaves the machine; the certificate is still checked against the name in
// the cell, so a name the certificate does not hold fails however it was resolved.
TEST(ProviderNames, MapToTheTestsServerAndTheCertificateIsStillCheckedAgainstTheName)
{
    const std::string provider = "127.0.0.139";
    DovecotFixture dovecot(provider, 110);
    dovecot.enableTls(certs().provider.certFile, certs().provider.keyFile);
    dovecot.enableImap();
    dovecot.enableOAuth2(Key, Issuer);
    dovecot.addUser("ann", "the-password");
    dovecot.addMessage("ann", "From: Bo <bo@example.org>\r\nSubject: Et\r\n\r\nbody\r\n");
    BREVKIG_START_DOVECOT(dovecot);
    QTemporaryDir folder;
    const std::string hosts = folder.filePath(QStringLiteral("hosts")).toStdString();
    writeFile(hosts, "imap.gmail.com " + provider + "\nelsewhere.gmail.test " + provider + "\n");
    const ScopedVariable variable(winsock::kTestHostsVariable, hosts);
    ASSERT_TRUE(winsock::useTestHosts());

    TNMPOP3 client;
    LogInSlot atLogIn;
    client.OnConnect = [&atLogIn](TComponent*) { atLogIn.fire(); };
    client.ReadLnTimeOut = 10000;
    // As a timed check: nobody is asked about a certificate.
    client.UnaskedCertificateFailure = "Certifikatet kan ikke godkendes";
    for (const bool inHelpers : {true, false}) {
        std::optional<ChecksInProcess> inProcess;
        if (!inHelpers)
            inProcess.emplace();
        for (const char* cell :
             {"imaps://imap.gmail.com", "pop3s://imap.gmail.com", "imaps://elsewhere.gmail.test"}) {
            SCOPED_TRACE(std::string(cell) + (inHelpers ? " in helpers" : " in the program's own process"));
            AccountToCheck row;
            row.row = 1;
            row.server = cell;
            row.user = "ann";
            row.fetchToken = [](bool) { return std::optional<TokenLogIn>(TokenLogIn{token(false), kAgain}); };
            CheckRun run(client, atLogIn);
            const CheckRunReport report = run.run({row}, true, FailureWatch());
            ASSERT_EQ(report.results.size(), 1u);
            if (std::string(cell).find("elsewhere") != std::string::npos) {
                ASSERT_TRUE(report.results[0].failure);
                EXPECT_EQ(report.results[0].failure->message, "Certifikatet kan ikke godkendes");
            } else {
                EXPECT_FALSE(report.results[0].failure) << report.results[0].failure->message;
                EXPECT_EQ(report.total, 1);
            }
        }
    }
    winsock::setResolver(nullptr);
}
