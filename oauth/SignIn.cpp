/*
 * Runs a browser sign-in with a fresh state and PKCE verifier, then waits in the event loop for
 * the loopback listener to receive the redirect. It then trades the code for tokens through
 * requestTokens. The result is returned only when the id token names the row's user and a refresh
 * token came back; every other outcome throws SignInFailure. The browser and the clock come in
 * through SignInSeams, so the deadline follows seams.clock.
 */
#include "oauth/SignIn.h"

#include <QTimer>
#include <QUrlQuery>

#include "oauth/IdToken.h"
#include "oauth/Pkce.h"
#include "oauth/RedirectListener.h"
#include "oauth/SignInFailure.h"
#include "platform/core/Application.h"
#include "platform/core/EventWait.h"
#include "platform/core/TextCodec.h"

namespace
{
QString joined(const std::vector<std::string>& words)
{
    QStringList list;
    for (const std::string& word : words)
        list << QString::fromStdString(word);
    return list.join(QLatin1Char(' '));
}

bool sameAddress(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(fromAnsi(b), Qt::CaseInsensitive) == 0;
}
} // namespace

QUrl authorizeUrl(const Provider& provider, bool imap, const std::string& user, const QString& redirectUri,
                  const std::string& state, const std::string& challenge)
{
    QUrl url = provider.authorize;
    QUrlQuery query(url);
    // Each value is percent-encoded here, so that every byte but the unreserved ones is escaped; a
    // space in the joined scope list becomes %20.
    const auto add = [&](const char* key, const QString& value) {
        query.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("response_type", QStringLiteral("code"));
    add("client_id", QString::fromStdString(provider.clientId));
    add("redirect_uri", redirectUri);
    add("scope", joined(imap ? provider.imapScopes : provider.pop3Scopes));
    add("state", QString::fromStdString(state));
    add("code_challenge", QString::fromStdString(challenge));
    add("code_challenge_method", QStringLiteral("S256"));
    add("login_hint", fromAnsi(user));
    // Provider extras come after the standard items, and addQueryItem adds one with a standard key
    // as a second item rather than replacing the first.
    for (const auto& [key, value] : provider.authorizeExtras)
        add(key.c_str(), QString::fromStdString(value));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

SignedIn signInThroughBrowser(const Provider& provider, bool imap, const std::string& user,
                              const SignInSeams& seams)
{
    // Both endpoints are checked before a listener or browser is started.
    if (!endpointAllowed(provider.authorize) || !endpointAllowed(provider.token))
        throw SignInFailure("Udbyderens adresser for " + provider.name + " er ikke https.");
    const std::string state = pkce::randomText();
    const std::string verifier = pkce::randomText();
    RedirectListener listener(QString::fromStdString(state));
    QString why;
    if (!listener.listen(&why))
        throw SignInFailure("Log-ind kunne ikke vente p\xE5 browseren: " + shownText(why));
    const QUrl url =
        authorizeUrl(provider, imap, user, listener.redirectUri(), state, pkce::challengeS256(verifier));
    if (!seams.openBrowser || !seams.openBrowser(url.toString(QUrl::FullyEncoded), &why))
        throw SignInFailure("Browseren kunne ikke startes" + (why.isEmpty() ? "" : ": " + shownText(why)) +
                            ".");

    // The single-shot timer only makes eventwait::step return near the deadline; whether time is
    // up is judged by seams.clock. The loop also ends when the redirect has arrived or the
    // application is terminating.
    const auto until = seams.clock() + kSignInLimit;
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(kSignInLimit);
    const auto closing = [] { return Application && Application->Terminated(); };
    while (!listener.received() && !closing() && seams.clock() < until)
        eventwait::step();
    // The listener is closed on every way out of the wait, before the outcome is looked at.
    listener.close();
    if (!listener.received())
        throw SignInFailure(closing() ? "Programmet lukkes."
                                      : "Log-ind blev ikke fuldf\xF8rt: browseren blev lukket, eller de 5 "
                                        "minutter gik.");
    const RedirectListener::Redirect& redirect = *listener.received();
    if (!redirect.error.isEmpty()) {
        std::string text = "Log-ind blev afvist i browseren (" + shownText(redirect.error) + ")";
        if (!redirect.errorDescription.isEmpty())
            text += ": " + shownText(redirect.errorDescription);
        throw SignInFailure(text + ".");
    }

    // The exchange repeats the listener's redirect URI and sends the verifier whose S256 challenge
    // went into the authorization URL.
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), redirect.code);
    form.addQueryItem(QStringLiteral("redirect_uri"), listener.redirectUri());
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromStdString(verifier));
    SignedIn signedIn{requestTokens(provider, form, seams.clock), {}};
    const std::optional<std::string> identity = idTokenClaim(signedIn.tokens.idToken, provider.identityClaim);
    if (!identity || identity->empty())
        throw SignInFailure("Udbyderen sagde ikke, hvem der loggede ind.");
    if (!sameAddress(*identity, user))
        throw SignInFailure("Der blev logget ind som " + shownText(QString::fromStdString(*identity)) +
                            ", men kontoen er " + user + ". Log ind som " + user + ".");
    if (signedIn.tokens.refreshToken.empty())
        throw SignInFailure("Udbyderen gav ingen varig tilladelse (intet refresh token).");
    signedIn.identity = *identity;
    return signedIn;
}
