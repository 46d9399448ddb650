// Setup's "Log ind…": the selected row signed in through the (test's) browser against a stand-in
// authorization server, its refresh token in GNOME Keyring on a private session bus and only a marker
// in postdata.pdb; the check's token source for the rows, which never opens a browser. The window runs
// offscreen; the test runs under dbus-run-session.
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

#include <QDBusConnection>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "config/AccountFile.h"
#include "config/KeyringPasswords.h"
#include "gui/RowTokens.h"
#include "gui/Unit2.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/widgets/StringGrid.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/keyring/GnomeKeyring.h"
#include "tests/support/oauth/ConsentingBrowser.h"
#include "tests/support/oauth/StandInAuthorizationServer.h"

namespace
{
constexpr char kServer[] = "imaps://mail.example.dk";
constexpr char kUser[] = "ann@example.dk";

// Fixture for the "Log ind…" tests: each test starts with a running keyring, the authorization
// server, an empty dialog record and a freshly opened form with two rows. Row 1 has no password
// and so can be signed in; row 2 has a typed password.
class LogInd : public InWorkFolder
{
protected:
    void SetUp() override
    {
        InWorkFolder::SetUp();
        // The keyring needs a session bus, so fail early with a hint on how to run the test rather
        // than letting the keyring start fail.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        std::string why;
        ASSERT_TRUE(keyring.start(why)) << why;
        ASSERT_TRUE(server.start());
        // Cleared so that lastBox() and shown().back() see only the boxes of this test.
        dialogs::clearShown();
        open();
        row(1, kServer, kUser, "");
        row(2, "pop.example.dk", "bob", "hemmelig");
    }
    // TearDown runs before the members are destroyed, so the form goes before the server, browser
    // and keyring that its seams use.
    void TearDown() override { form.reset(); }

    // The program starts (again) on the folder: the table from postdata.pdb, the seams set.
    void open()
    {
        // The old form is destroyed before the new one is made, so two forms never exist at once.
        form.reset();
        form = std::make_unique<TForm2>();
        // Only mail.example.dk is given to the provider, which is kServer's host; row 2's
        // pop.example.dk is not in it.
        form->Tokens().setProviders({server.provider({"mail.example.dk"})});
        // The seam captures this, so the browser must outlive the form. Tests count browser.opened
        // to see whether a browser was opened.
        form->Tokens().openBrowser = [this](const QString& url, QString* why) {
            return browser.open(url, why);
        };
    }
    void row(int r, const char* server, const char* user, const char* password)
    {
        form->SetCell(ColName, r, "Konto");
        form->SetCell(ColServer, r, server);
        form->SetCell(ColUser, r, user);
        form->SetCell(ColPassword, r, password);
        form->SetCell(ColInclude, r, "J");
    }
    void logInd(int r)
    {
        // The grid counts rows from 0, so the test's row r is grid row r - 1. Button3 is the "Log
        // ind…" button.
        form->StringGrid1->setCurrentCell(r - 1, ColName);
        QTest::mouseClick(form->Button3, Qt::LeftButton);
    }
    std::string lastBox() const
    {
        // Returns an empty string when no box was shown, instead of calling back() on an empty
        // list.
        return dialogs::shown().empty() ? std::string() : dialogs::shown().back().text;
    }

    StandInAuthorizationServer server;
    ConsentingBrowser browser;
    GnomeKeyring keyring;
    QTemporaryDir configHome;
    // XDG_CONFIG_HOME points at an empty temporary folder, so no user config file is read.
    // configHome is declared first, so its path exists when this member is built.
    ScopedVariable noUserFile{"XDG_CONFIG_HOME", configHome.path().toStdString()};
    std::unique_ptr<TForm2> form;
};

TEST_F(LogInd, SignsInTheSelectedRowAndGemKeepsOnlyItsMarker)
{
    EXPECT_EQ(form->Button3->text(), QStringLiteral("Log ind\u2026"));
    logInd(1);
    EXPECT_EQ(lastBox(), "Logget ind som ann@example.dk. Tryk \"Gem\" for at beholde kontoen.");
    const std::string marker = form->Cell(ColPassword, 1);
    const std::optional<std::string> id = keyring::signInMarkerId(marker);
    ASSERT_TRUE(id) << marker;
    EXPECT_EQ(form->Cell(ColPassword, 2), "hemmelig") << "only the selected row";
    ASSERT_EQ(browser.opened.size(), 1u);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    const std::string bytes = readFile("postdata.pdb");
    // Surrounding the marker with ';' checks that it is a whole field in the file.
    EXPECT_NE(bytes.find(";" + marker + ";"), std::string::npos) << bytes;
    ASSERT_EQ(server.refreshTokens.size(), 1u);
    EXPECT_EQ(bytes.find(server.refreshTokens.begin()->first), std::string::npos);
    EXPECT_EQ(bytes.find(server.lastAccessToken), std::string::npos);
    // Matching "refresh-" catches any refresh token from the server, not just the one that was
    // recorded.
    EXPECT_EQ(bytes.find("refresh-"), std::string::npos);

    std::vector<GnomeKeyring::Item> items = keyring.items("dk.brevkig.Brevkig");
    // Only the item with the marker's id is kept. The keyring may hold other items, such as row
    // 2's typed password.
    std::erase_if(items, [&](const GnomeKeyring::Item& item) { return item.id != *id; });
    ASSERT_EQ(items.size(), 1u) << "the row's item, beside the typed password's";
    EXPECT_EQ(items[0].secret, server.refreshTokens.begin()->first);

    // After a restart the check's token comes from the keyring's refresh token.
    open();
    EXPECT_EQ(form->Cell(ColPassword, 1), marker);
    const auto source = rowTokenSource(1, true);
    ASSERT_TRUE(source);
    const std::optional<TokenLogIn> token = source(false);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->accessToken, server.lastAccessToken);
    EXPECT_EQ(token->refusedAgainText, kSignInAgain);
    // A row with a typed password gets no token source.
    EXPECT_FALSE(rowTokenSource(2, true)) << "a typed password stays a password";

    // Revoked: the row's failure says to sign in again; the check opens no browser.
    server.tokenFailure = StandInAuthorizationServer::TokenFailure::InvalidGrant;
    try {
        source(true);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()).rfind(kSignInAgain, 0), 0u) << failure.what();
    }
    // Still one: the failed renewal opened no browser.
    EXPECT_EQ(browser.opened.size(), 1u);
}

TEST_F(LogInd, AFailedSignInSaysWhyAndLeavesTheRowAsItWas)
{
    // Garbage makes the token endpoint answer with something that is not a token. The row must
    // stay empty and the keyring must stay empty.
    server.tokenFailure = StandInAuthorizationServer::TokenFailure::Garbage;
    logInd(1);
    EXPECT_EQ(lastBox(), "Udbyderens token-adresse svarede med noget, der ikke er et token.");
    EXPECT_EQ(dialogs::shown().back().flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(form->Cell(ColPassword, 1), "");
    EXPECT_TRUE(keyring.items("dk.brevkig.Brevkig").empty());
}

TEST_F(LogInd, AMarkerWhoseItemIsGoneFailsTheCheckAndIsNeverAPassword)
{
    // A marker whose id has no item in the keyring.
    const std::string marker = keyring::signInMarker("00112233445566778899aabbccddeeff");
    form->SetCell(ColPassword, 1, marker);
    const auto source = rowTokenSource(1, true);
    ASSERT_TRUE(source);
    try {
        source(false);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), kSignInAgain);
    }
    // The marker is refused as a password instead of being sent as one.
    EXPECT_THROW(keyring::passwordForLogIn(*form, 1, false), Exception)
        << "the marker never goes to a server";
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Gem writes the marker back unchanged and does not drop it.
    EXPECT_NE(readFile("postdata.pdb").find(";" + marker + ";"), std::string::npos) << "Gem writes it back";
    EXPECT_EQ(form->Cell(ColPassword, 1), marker);
    EXPECT_TRUE(browser.opened.empty());
}

TEST_F(LogInd, ARowTheDesktopServesNeedsNoSignIn)
{
    // The desktop answers only for kUser at mail.example.dk. For row 1, "Log ind…" then shows a
    // box and opens no browser, and the row's source yields the desktop token.
    form->Tokens().desktopToken = [](const std::string& user,
                                     const std::string& host) -> std::optional<std::string> {
        if (user == kUser && host == "mail.example.dk")
            return "desktop-token";
        return std::nullopt;
    };
    logInd(1);
    EXPECT_EQ(lastBox(), "Kontoen logger ind gennem skrivebordets Onlinekonti og skal ikke logges ind her.");
    EXPECT_TRUE(browser.opened.empty());
    const auto source = rowTokenSource(1, false);
    ASSERT_TRUE(source);
    const std::optional<TokenLogIn> token = source(false);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->accessToken, "desktop-token");
}
} // namespace
