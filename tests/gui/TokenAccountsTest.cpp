// Rows that log in with OAuth2 tokens, through the real windows (offscreen) and the check in helpers,
// against Dovecot on loopback that validates the tokens itself, under the providers' own host names
// (BREVKIG_TEST_HOSTS maps them to it; the test CA's certificate names them):
// - Brevkig's own sign-in: "Log ind…" opens headless chromium as the desktop's browser, which consents
//   at a stand-in authorization server that the user's oauth2.json names as Microsoft's; the refresh
//   token lies in GNOME Keyring and postdata.pdb holds the marker only; an expired access token is
//   renewed; "Slet post" moves a message to the Trash with the token.
// - GNOME Online Accounts (a stand-in on the private session bus) for a Gmail row with no password,
//   and its AttentionNeeded as the row's failure line.
// Neither leaves a token in a file the program writes, on stderr or in a notification.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "config/AccountFile.h"
#include "config/KeyringPasswords.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Dialogs.h"
#include "platform/sockets/HostsFile.h"
#include "platform/widgets/StringGrid.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/PrivateXdg.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/StandInProcess.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TestJwt.h"
#include "tests/support/keyring/GnomeKeyring.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/oauth/StandInAuthorizationServer.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
constexpr char kOutlook[] = "127.0.0.184";
constexpr char kGmail[] = "127.0.0.185";
constexpr char kHotmailUser[] = "ann@hotmail.com";
constexpr char kGmailUser[] = "bruger@gmail.com";
const std::string Mail1 = "From: Bo <bo@example.org>\r\nSubject: Et\r\n\r\nbody\r\n";
const std::string Mail2 = "From: Cy <cy@example.org>\r\nSubject: To\r\n\r\nbody\r\n";

struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server outlook =
        made.serverFor("outlook", {"imap-mail.outlook.com", "pop-mail.outlook.com"});
    TestCertificates::Server gmail = made.server("gmail", "imap.gmail.com");
};

// The test CA is trusted by the process and its helpers (SSL_CERT_FILE reaches them).
const Certificates& certs()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return *made;
}

// What the process (and the helpers it starts) writes on stderr meanwhile, kept in a file.
class StderrKept
{
public:
    StderrKept()
    {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int file = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 2);
        ::close(file);
    }
    ~StderrKept()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        // Shown as it came, for a failing test's log.
        std::fputs(text().c_str(), stderr);
    }
    std::string text() const
    {
        std::fflush(stderr);
        return readFile(m_path);
    }

private:
    QTemporaryDir m_folder;
    std::string m_path = m_folder.filePath(QStringLiteral("stderr")).toStdString();
    int m_saved = -1;
};

// Every file under a folder, by path, with its bytes.
void filesUnder(const std::string& root, std::vector<std::pair<std::string, std::string>>& into)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file())
            into.emplace_back(it->path().string(), readFile(it->path().string()));
}

class TokenAccounts : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override
    {
        certs();
        std::string why;
        ASSERT_TRUE(keyring.start(why)) << why;
        ASSERT_TRUE(notifications.start());
        writeFile(hosts, std::string("imap-mail.outlook.com ") + kOutlook + "\npop-mail.outlook.com " +
                             kOutlook + "\nimap.gmail.com " + kGmail + "\n");
        ASSERT_TRUE(winsock::useTestHosts());
    }
    void TearDown() override { winsock::setResolver(nullptr); }

    // Dovecot for user, taking the tokens that key signs for issuer, with two unread messages.
    void serve(DovecotFixture& dovecot, const TestCertificates::Server& cert, const std::string& key,
               const std::string& issuer, const std::string& user)
    {
        dovecot.enableTls(cert.certFile, cert.keyFile);
        dovecot.enableImap();
        dovecot.enableOAuth2(key, issuer);
        dovecot.addUser(user, "not-the-way-in");
        dovecot.addMessage(user, Mail1);
        dovecot.addMessage(user, Mail2);
    }

    // No file that the program writes (the work folder's postdata.pdb and post.ini, the config folder's
    // trusted-certificates, the cache's listings), nothing on stderr and no notification holds a token:
    // neither those given nor anything shaped as a JWT or a refresh token of the stand-in.
    void expectNoTokenAnywhere(std::vector<std::string> tokens)
    {
        tokens.insert(tokens.end(), {"eyJ", "refresh-"});
        std::vector<std::pair<std::string, std::string>> written;
        filesUnder(folder.path().toStdString(), written);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            if (const char* path = ::getenv(variable))
                filesUnder(path, written);
        EXPECT_FALSE(written.empty());
        written.emplace_back("stderr", stderrKept.text());
        for (const NotificationServer::Received& n : notifications.received)
            written.emplace_back("a notification", (n.summary + u'\n' + n.body).toStdString());
        for (const std::string& token : tokens) {
            ASSERT_FALSE(token.empty());
            for (const auto& [where, bytes] : written)
                EXPECT_EQ(bytes.find(token), std::string::npos) << token.substr(0, 40) << " in " << where;
        }
    }

    StderrKept stderrKept;
    GnomeKeyring keyring;
    NotificationServer notifications;
    QTemporaryDir hostsFolder;
    std::string hosts = hostsFolder.filePath(QStringLiteral("hosts")).toStdString();
    ScopedVariable hostsVariable{winsock::kTestHostsVariable, hosts};
};
} // namespace

TEST_F(TokenAccounts, SignedInThroughTheBrowserTheRowsAreCheckedRenewedAndDeletedWithTheToken)
{
    PrivateXdg xdg; // the desktop's browser, and the config folder that holds oauth2.json
    ASSERT_TRUE(xdg.valid());
    StandInAuthorizationServer authority;
    ASSERT_TRUE(authority.start());
    DovecotFixture dovecot(kOutlook, 110);
    serve(dovecot, certs().outlook, authority.jwtKey, authority.issuer, kHotmailUser);
    BREVKIG_START_DOVECOT(dovecot);
    const Provider stand = authority.provider({});
    xdg.write(QStringLiteral("config/brevkig/oauth2.json"),
              "{\"providers\": [{\"name\": \"Microsoft\", \"authorize\": \"" +
                  stand.authorize.toString().toStdString() + "\", \"token\": \"" +
                  stand.token.toString().toStdString() + "\", \"clientId\": \"" + authority.clientId +
                  "\"}]}");
    account(1, "Hotmail", "imaps://imap-mail.outlook.com", kHotmailUser, "");
    account(2, "Hotmail POP", "pop3s://pop-mail.outlook.com", kHotmailUser, "");

    // The access tokens of the sign-ins have expired by the time of the check: Dovecot refuses them.
    authority.accessTokenExpired = true;
    for (const int row : {1, 2}) {
        SCOPED_TRACE(row);
        HeadlessChromium chromium(xdg);
        ASSERT_TRUE(chromium.valid()) << "chromium and chromium-driver are installed";
        // The program's own browser seam, watched: the consent is given once the browser runs.
        bool consented = false;
        int opened = 0;
        const auto open = form2->Tokens().openBrowser;
        form2->Tokens().openBrowser = [&](const QString& url, QString* why) {
            ++opened;
            const bool started = open(url, why);
            if (started)
                QTimer::singleShot(0, [&] {
                    consented = chromium.attach() && chromium.waitForElement(QStringLiteral("allow")) &&
                                chromium.click(QStringLiteral("allow"));
                });
            return started;
        };
        form2->StringGrid1->setCurrentCell(row - 1, ColName);
        QTest::mouseClick(form2->Button3, Qt::LeftButton);
        form2->Tokens().openBrowser = open;
        EXPECT_EQ(opened, 1);
        EXPECT_TRUE(consented) << chromium.currentUrl().toStdString();
        ASSERT_FALSE(dialogs::shown().empty());
        EXPECT_EQ(dialogs::shown().back().text,
                  std::string("Logget ind som ") + kHotmailUser + ". Tryk \"Gem\" for at beholde kontoen.");
        EXPECT_TRUE(chromium.end());
    }
    authority.accessTokenExpired = false;
    ASSERT_EQ(authority.authorizeRequests.size(), 2u);
    EXPECT_EQ(authority.authorizeRequests[0].queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
              QStringLiteral("https://outlook.office.com/IMAP.AccessAsUser.All offline_access"));
    EXPECT_EQ(authority.authorizeRequests[1].queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
              QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All offline_access"));
    QTest::mouseClick(form2->Button1, Qt::LeftButton); // "Gem"

    // postdata.pdb holds each row's marker and no secret; the keyring holds the refresh tokens.
    const std::string pdb = readFile("postdata.pdb");
    ASSERT_EQ(authority.refreshTokens.size(), 2u);
    std::vector<std::string> refreshTokens;
    for (const int row : {1, 2}) {
        const std::string marker = form2->Cell(ColPassword, row);
        const std::optional<std::string> id = keyring::signInMarkerId(marker);
        ASSERT_TRUE(id) << marker;
        EXPECT_NE(pdb.find(";" + marker + ";"), std::string::npos) << pdb;
        std::vector<GnomeKeyring::Item> items = keyring.items("dk.brevkig.Brevkig");
        std::erase_if(items, [&](const GnomeKeyring::Item& item) { return item.id != *id; });
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(authority.refreshTokens.count(items[0].secret), 1u) << "a good refresh token of the row";
        refreshTokens.push_back(items[0].secret);
    }

    // "Gem" has started the IMAP row's watch, which logs in with the row's token; the timed check then
    // checks the POP3 row alone.
    ASSERT_TRUE(eventually([&] { return lines().size() == 2; }, 20000)) << dovecot.log();
    timedCheck();
    const std::vector<std::string> listed = {"Bo <bo@example.org>  Et", "Cy <cy@example.org>  To",
                                             "Bo <bo@example.org>  Et", "Cy <cy@example.org>  To"};
    EXPECT_EQ(lines(), listed) << dovecot.log();
    // Each row's refused token was renewed through its refresh token, which rotated: the watch's and
    // the check's.
    int refreshes = 0;
    for (const QUrlQuery& request : authority.tokenRequests)
        refreshes += request.queryItemValue(QStringLiteral("grant_type")) == QStringLiteral("refresh_token");
    EXPECT_EQ(refreshes, 2);
    for (const std::string& old : refreshTokens)
        EXPECT_EQ(authority.refreshTokens.count(old), 0u) << "rotated";

    // "Slet post" on the IMAP row's first line moves that message to the Trash with the row's token.
    const std::size_t boxesBefore = dialogs::shown().size();
    deleteLine(0);
    EXPECT_EQ(dialogs::shown().size(), boxesBefore) << dialogs::shown().back().text;
    EXPECT_EQ(dovecot.messages(kHotmailUser, "Trash").size(), 1u) << dovecot.log();
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());

    std::vector<std::string> tokens = refreshTokens;
    tokens.push_back(authority.lastAccessToken);
    for (const auto& [refresh, user] : authority.refreshTokens)
        tokens.push_back(refresh);
    expectNoTokenAnywhere(tokens);
}

TEST_F(TokenAccounts, TheDesktopsOnlineAccountsServeAGmailRowWithNoPassword)
{
    const std::string key = "the desktop's key, 32 bytes long";
    const std::string issuer = "https://accounts.google.test";
    DovecotFixture dovecot(kGmail, 110);
    serve(dovecot, certs().gmail, key, issuer, kGmailUser);
    BREVKIG_START_DOVECOT(dovecot);
    StandInProcess goa{"StandInOnlineAccounts.py", {QString::fromLatin1(kGmailUser)}};
    ASSERT_TRUE(goa.started());
    const std::string token = testJwt(key, kGmailUser, QDateTime::currentSecsSinceEpoch() + 3600, issuer);
    goa.send("token " + token);
    ASSERT_TRUE(goa.waitFor("done token"));
    account(1, "Gmail", "imaps://imap.gmail.com", kGmailUser, "");

    timedCheck();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Bo <bo@example.org>  Et", "Cy <cy@example.org>  To"}))
        << dovecot.log();
    EXPECT_EQ(goa.count("asked"), 1);

    // "Marker som læst" on the news of a message that came logs in with the desktop's token too.
    const std::string came =
        dovecot.addMessage(kGmailUser, "From: Di <di@example.org>\r\nSubject: Tre\r\n\r\nb\r\n");
    timedCheck();
    ASSERT_EQ(lines().size(), 3u);
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    ASSERT_TRUE(notifications.received[0].actions.contains(QStringLiteral("mark-read")));
    notifications.click(notifications.received[0].id, QStringLiteral("mark-read"));
    EXPECT_TRUE(eventually([&] { return lines().size() == 2; })) << lines().size();
    for (const auto& [name, letters] : dovecot.flags(kGmailUser))
        EXPECT_EQ(letters, name == came ? "S" : "") << name;
    EXPECT_EQ(goa.count("asked"), 3);

    // The desktop's account needs a new sign-in there: the row's failure line says where, no box.
    goa.send("attention on");
    ASSERT_TRUE(goa.waitFor("done attention"));
    timedCheck();
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("Onlinekonti"), std::string::npos) << lines()[0];
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    EXPECT_TRUE(boxes(DialogKind::MessageBox).empty());
    EXPECT_EQ(form2->Cell(ColPassword, 1), "") << "nothing is stored for the desktop's account";
    expectNoTokenAnywhere({token});
}
