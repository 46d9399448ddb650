// Brevkig's own sign-in and the tokens it keeps: against a stand-in authorization server on loopback,
// driven through its consent form by the test's browser, with GNOME Keyring (or a stand-in Secret
// Service, for a locked keyring) on a private session bus. The test runs under dbus-run-session.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "config/KeyringPasswords.h"
#include "oauth/SignInFailure.h"
#include "oauth/SignInTokens.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/LoopbackPorts.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/WhenTrue.h"
#include "tests/support/keyring/GnomeKeyring.h"
#include "tests/support/keyring/StandInSecretService.h"
#include "tests/support/oauth/ConsentingBrowser.h"
#include "tests/support/oauth/StandInAuthorizationServer.h"

namespace
{
constexpr char kServer[] = "imaps://mail.example.dk";
constexpr char kUser[] = "ann@example.dk";
constexpr char kApplication[] = "dk.brevkig.Brevkig";

// Returns the fully decoded value of key, so a percent-encoded space such as the one in the scope
// compares as plain text; a key that is absent gives an empty string.
QString value(const QUrlQuery& query, const char* key)
{
    return query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

class SignInBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(server.start());
        tokens.setProviders({server.provider({"mail.example.dk"})});
        // The sign-in opens its consent URL through this hook. The test browser then follows the
        // form, and why carries back the browser's failure text.
        tokens.openBrowser = [this](const QString& url, QString* why) { return browser.open(url, why); };
        // The tokens read time only through now. A test moves expiry and timeouts forward by
        // adding to now, with no real waiting.
        tokens.clock = [this] { return now; };
    }
    // The returned marker is what later calls to accessToken take in the place a password would
    // go.
    std::string signIn() { return tokens.signIn(kServer, kUser, ""); }
    // Runs step and returns the message of any SignInFailure it throws. If nothing is thrown it
    // returns "(no failure)", so a missing failure shows as a mismatched text. Other exceptions
    // pass through to the test.
    std::string failureOf(const std::function<void()>& step)
    {
        try {
            step();
        } catch (const SignInFailure& failure) {
            return failure.Message();
        }
        return "(no failure)";
    }

    QTemporaryDir configHome;
    // Declared after configHome, so the folder already exists when its path is read.
    // XDG_CONFIG_HOME points there for the fixture's lifetime.
    ScopedVariable noUserFile{"XDG_CONFIG_HOME", configHome.path().toStdString()};
    StandInAuthorizationServer server;
    ConsentingBrowser browser;
    SignInTokens tokens;
    // Starts at the real time, and after that moves only by what a test adds.
    SignInTokens::Clock::time_point now = SignInTokens::Clock::now();
};

// Fixture with a real GNOME Keyring started on the session bus that the base set-up has already
// checked.
class SignIn : public SignInBase
{
protected:
    void SetUp() override
    {
        SignInBase::SetUp();
        std::string why;
        ASSERT_TRUE(keyring.start(why)) << why;
    }
    // Only the items filed under the application's name.
    std::vector<GnomeKeyring::Item> items() const { return keyring.items(kApplication); }
    GnomeKeyring keyring;
};

TEST_F(SignIn, ThroughTheBrowserWithPkceAndTheRefreshTokenInTheKeyringOnly)
{
    const std::string marker = signIn();
    // The marker must parse as a keyring sign-in marker. Its id names the keyring item checked
    // below.
    const std::optional<std::string> id = keyring::signInMarkerId(marker);
    ASSERT_TRUE(id) << marker;
    EXPECT_EQ(marker.find("refresh-"), std::string::npos) << "the marker holds no secret";

    // Exactly one authorize request, so the browser was sent once.
    ASSERT_EQ(server.authorizeRequests.size(), 1u);
    const QUrlQuery& asked = server.authorizeRequests[0];
    EXPECT_EQ(value(asked, "login_hint"), QString::fromLatin1(kUser));
    EXPECT_EQ(value(asked, "scope"), QStringLiteral("imap offline_access")) << "an imaps:// row's scopes";
    EXPECT_EQ(value(asked, "code_challenge_method"), QStringLiteral("S256"));
    EXPECT_GE(value(asked, "state").size(), 43);
    EXPECT_TRUE(value(asked, "redirect_uri").startsWith(QStringLiteral("http://localhost:")));
    EXPECT_EQ(browser.redirectStatus, 200);
    EXPECT_TRUE(browser.redirectPage.contains("Du er logget ind"));

    // The server issued one refresh token. The single keyring item holds it as its secret, under
    // the id the marker names, with the account's user and server.
    ASSERT_EQ(server.refreshTokens.size(), 1u);
    const std::vector<GnomeKeyring::Item> stored = items();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, *id);
    EXPECT_EQ(stored[0].secret, server.refreshTokens.begin()->first);
    EXPECT_EQ(stored[0].user, kUser);
    EXPECT_EQ(stored[0].server, kServer);

    // The access token comes from memory, with no request, until it nears its end.
    const std::string issued = server.lastAccessToken;
    // Right after sign-in the issued token is served from memory, and the token requests stay at
    // the one the sign-in made.
    EXPECT_EQ(tokens.accessToken(marker, kServer, kUser, false, false), issued);
    EXPECT_EQ(server.tokenRequests.size(), 1u);
    // Puts the clock 60 seconds before expiry. For example, if expiresIn were 3600, the clock
    // moves 3540 seconds, and the next call must already renew.
    now += std::chrono::seconds(server.expiresIn - 60);
    const std::optional<std::string> renewed = tokens.accessToken(marker, kServer, kUser, false, false);
    ASSERT_EQ(server.tokenRequests.size(), 2u) << "renewed before it expires";
    // The renewal is a refresh_token grant that asks for the same scopes as the sign-in.
    EXPECT_EQ(value(server.tokenRequests[1], "grant_type"), QStringLiteral("refresh_token"));
    EXPECT_EQ(value(server.tokenRequests[1], "scope"), QStringLiteral("imap offline_access"));
    EXPECT_EQ(renewed, server.lastAccessToken);
    EXPECT_EQ(browser.opened.size(), 1u) << "a renewal opens no browser";
}

TEST_F(SignIn, ARotatedRefreshTokenReplacesTheOldOne)
{
    const std::string marker = signIn();
    const std::string first = items().at(0).secret;
    // Passing true here leads to a renewal. The server rotates the refresh token, and the keyring
    // item must be replaced rather than joined by a second item.
    ASSERT_TRUE(tokens.accessToken(marker, kServer, kUser, true, false));
    const std::vector<GnomeKeyring::Item> stored = items();
    ASSERT_EQ(stored.size(), 1u) << "one item, replaced";
    EXPECT_NE(stored[0].secret, first);
    // The stored secret is one the server still accepts.
    EXPECT_EQ(server.refreshTokens.count(stored[0].secret), 1u);

    // A new program run (nothing in memory) renews with the stored one.
    SignInTokens later;
    later.setProviders({server.provider({"mail.example.dk"})});
    EXPECT_EQ(later.accessToken(marker, kServer, kUser, false, false), server.lastAccessToken);
}

TEST_F(SignIn, ARevokedGrantSaysToSignInAgainAndOpensNoBrowser)
{
    const std::string marker = signIn();
    // From here on, the token endpoint answers invalid_grant.
    server.tokenFailure = StandInAuthorizationServer::TokenFailure::InvalidGrant;
    const std::string text = failureOf([&] { tokens.accessToken(marker, kServer, kUser, true, false); });
    // rfind(x, 0) == 0 holds only when the text starts with x.
    EXPECT_EQ(text.rfind(kSignInAgain, 0), 0u) << text;
    EXPECT_NE(text.find("invalid_grant"), std::string::npos) << text;
    // The count stays at the one open from the sign-in.
    EXPECT_EQ(browser.opened.size(), 1u);
}

TEST_F(SignIn, RowsWithAPasswordOrNothingGetNoTokenOfTheirs)
{
    // A first argument that is not a sign-in marker, here a typed password, gives no token.
    EXPECT_EQ(tokens.accessToken("hemmelig", kServer, kUser, false, false), std::nullopt);
    // An empty first argument gives no token until a desktopToken source is set.
    EXPECT_EQ(tokens.accessToken("", kServer, kUser, false, false), std::nullopt) << "no desktop source set";
    // The desktop source is asked by user and host, and the host is the one in kServer.
    tokens.desktopToken = [](const std::string& user, const std::string& host) -> std::optional<std::string> {
        if (user == kUser && host == "mail.example.dk")
            return "desktop-token";
        return std::nullopt;
    };
    EXPECT_EQ(tokens.accessToken("", kServer, kUser, false, false), "desktop-token");
    // Another user gets nothing from the same source.
    EXPECT_EQ(tokens.accessToken("", kServer, "bob@example.dk", false, false), std::nullopt);
    EXPECT_EQ(tokens.accessToken("hemmelig", kServer, kUser, false, false), std::nullopt)
        << "a typed password stays a password";
    // None of these calls opens a browser or makes a token request.
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(server.tokenRequests.empty());
}

// One sign-in failure. arrange changes the server, browser, provider or clock before the sign-in.
// text is the expected start of the message. browserOpened says whether the browser should have
// been opened.
struct FailureCase
{
    const char* name;
    std::function<void(StandInAuthorizationServer&, ConsentingBrowser&, Provider&,
                       std::chrono::steady_clock::time_point&)>
        arrange;
    const char* text; // the start of the failure's text (cp1252)
    bool browserOpened;
};

// Runs with the real keyring, so each case can check that nothing was stored.
class SignInFails : public SignIn, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SignInFails, WithItsTextAndNothingStored)
{
    Provider provider = server.provider({"mail.example.dk"});
    // Only the TokenEndpointUnreachable case, matched by name, points the token endpoint at this
    // port. The object lives for the whole test.
    RefusingPort refusing;
    if (std::string(GetParam().name) == "TokenEndpointUnreachable")
        provider.token = QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(refusing.port()));
    GetParam().arrange(server, browser, provider, now);
    // Set after arrange, so changes such as a cleared client id reach the tokens.
    tokens.setProviders({provider});
    // A browser left alone: the time passes while the sign-in waits.
    WhenTrue timePasses(
        [this] { return !browser.opened.empty() && browser.does == ConsentingBrowser::Does::Nothing; },
        [this] { now += std::chrono::minutes(5) + std::chrono::seconds(1); });
    // While the sign-in waits, a browser that was opened and does nothing makes the clock jump 5
    // minutes and 1 second, just past the 5 minutes the failure text names.
    const std::string text = failureOf([&] { signIn(); });
    EXPECT_EQ(text.rfind(GetParam().text, 0), 0u) << text;
    // Whatever the endpoint sent, the message must fit in 300 characters on one line.
    EXPECT_LE(text.size(), 300u) << "the endpoint's text is cut";
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "and plain";
    // No refresh token text may reach the message.
    EXPECT_EQ(text.find("refresh-"), std::string::npos);
    EXPECT_EQ(browser.opened.size(), GetParam().browserOpened ? 1u : 0u);
    // Whichever step failed, the keyring stays empty.
    EXPECT_TRUE(items().empty()) << "nothing stored half";
}

using Server = StandInAuthorizationServer;
// TokenEndpointUnreachable arranges nothing, because the test body points its token endpoint at
// the refusing port.
const FailureCase kFailures[] = {
    {"NoClientId", [](Server&, ConsentingBrowser&, Provider& p, auto&) { p.clientId.clear(); },
     "Brevkig har intet klient-id for Stand-in.", false},
    {"BrowserDoesNotStart", [](Server&, ConsentingBrowser& b, Provider&, auto&) { b.starts = false; },
     "Browseren kunne ikke startes: no browser here.", true},
    {"BrowserClosedAndTheTimePassed",
     [](Server&, ConsentingBrowser& b, Provider&, auto&) { b.does = ConsentingBrowser::Does::Nothing; },
     "Log-ind blev ikke fuldf\xF8rt: browseren blev lukket, eller de 5 minutter gik.", true},
    {"AccessDenied",
     [](Server&, ConsentingBrowser& b, Provider&, auto&) { b.does = ConsentingBrowser::Does::Deny; },
     "Log-ind blev afvist i browseren (access_denied): The user said no.", true},
    {"TokenEndpointRefuses",
     [](Server& s, ConsentingBrowser&, Provider&, auto&) { s.tokenFailure = Server::TokenFailure::Refuse; },
     "Udbyderen afviste log-ind (HTTP 400, invalid_client): AADSTS7000218: The request body must contain xxx",
     true},
    {"TokenEndpointUnreachable", [](Server&, ConsentingBrowser&, Provider&, auto&) {},
     "Udbyderens token-adresse kunne ikke n\xE5s", true},
    {"TokenEndpointAnswersGarbage",
     [](Server& s, ConsentingBrowser&, Provider&, auto&) { s.tokenFailure = Server::TokenFailure::Garbage; },
     "Udbyderens token-adresse svarede med noget, der ikke er et token.", true},
    {"TokenEndpointAnswersAVastReply",
     [](Server& s, ConsentingBrowser&, Provider&, auto&) { s.tokenFailure = Server::TokenFailure::Vast; },
     "Udbyderens token-adresse svarede med noget, der ikke er et token.", true},
    {"TokenEndpointTakesTooLong",
     [](Server& s, ConsentingBrowser&, Provider&, auto& now) {
         s.tokenFailure = Server::TokenFailure::Silent;
         // Silent leaves the request unanswered. Each token request moves the clock 31 seconds,
         // enough for the sign-in to give up with the timeout text below.
         s.onTokenRequest = [&now](const QUrlQuery&) { now += std::chrono::seconds(31); };
     },
     "Udbyderens token-adresse svarede ikke i tide.", true},
    {"AnotherIdentitySignedIn",
     [](Server& s, ConsentingBrowser&, Provider&, auto&) { s.signInAs = "bob@example.dk"; },
     "Der blev logget ind som bob@example.dk, men kontoen er ann@example.dk.", true},
    {"NoIdentity",
     [](Server& s, ConsentingBrowser&, Provider&, auto&) {
         s.tokenFailure = Server::TokenFailure::NoIdentity;
     },
     "Udbyderen sagde ikke, hvem der loggede ind.", true},
};
INSTANTIATE_TEST_SUITE_P(Cases, SignInFails, ::testing::ValuesIn(kFailures), CaseName());

// Without the SignIn fixture no keyring runs. The sign-in must fail with exactly this text, and
// before any browser opens.
TEST_F(SignInBase, WithoutAKeyringSaysItNeedsOneBeforeTheBrowser)
{
    const std::string text = failureOf([&] { signIn(); });
    EXPECT_EQ(text,
              "Log ind kr\xE6ver skrivebordets n\xF8glering (der er ingen n\xF8glering p\xE5 skrivebordet). "
              "Intet er gemt.");
    EXPECT_TRUE(browser.opened.empty());
}

TEST_F(SignInBase, ATokenRotatedWhileTheKeyringIsLockedIsStoredAtTheNextUnlock)
{
    StandInSecretService service;
    ASSERT_TRUE(service.start());
    const std::string marker = signIn();
    ASSERT_EQ(service.items.size(), 1u);
    const QByteArray first = service.items.begin()->second.secret;

    // A timed check: no prompt, and the keyring stays locked.
    service.locked = true;
    // Each renewal here rotates the refresh token at the server. The locked keyring cannot take
    // the new token, so it is held in memory for the next renewal.
    ASSERT_TRUE(tokens.accessToken(marker, kServer, kUser, true, false));
    ASSERT_TRUE(tokens.accessToken(marker, kServer, kUser, true, false)) << "renewed again with the one held";
    EXPECT_EQ(service.prompts, 0);
    ASSERT_EQ(service.items.size(), 1u);
    EXPECT_EQ(service.items.begin()->second.secret, first) << "the keyring could not take the new one";
    // The token still in the keyring no longer works at the server, so only the one held in memory
    // can renew.
    EXPECT_EQ(server.refreshTokens.count(first.toStdString()), 0u) << "the old one is no good now";

    service.locked = false;
    // With the keyring unlocked, the held refresh token is written. The access token from the last
    // renewal is still fresh, so no request is made. That leaves three requests: one from the
    // sign-in and two while locked.
    ASSERT_TRUE(tokens.accessToken(marker, kServer, kUser, false, false));
    ASSERT_EQ(service.items.size(), 1u);
    const std::string latest = service.items.begin()->second.secret.toStdString();
    EXPECT_EQ(server.refreshTokens.count(latest), 1u) << "the newest one is stored now";
    EXPECT_EQ(server.tokenRequests.size(), 3u) << "and the held access token served";
}
} // namespace
