/*
 * Hands out a row's bearer token and performs the browser sign-in that creates it. signIn stores
 * the refresh token in the keyring and seeds m_held with the new access token. accessToken serves
 * that held token until renewAt, then renews it at the token endpoint with the held or keyring
 * refresh token. m_held is keyed by the item id from the password cell's marker. A rotated refresh
 * token the keyring could not take stays there with unstored set until storeUnstored succeeds.
 */
#include "oauth/SignInTokens.h"

#include <iostream>

#include <QUrlQuery>

#include "config/KeyringPasswords.h"
#include "net/ServerCell.h"
#include "oauth/RefreshTokens.h"
#include "oauth/SignIn.h"
#include "oauth/SignInFailure.h"

namespace
{
// An access token is renewed this long before the endpoint said it expires.
constexpr std::chrono::seconds kRenewAhead{120};
// Where the endpoint names no lifetime.
constexpr std::chrono::seconds kAssumedLifetime{3000};

// Gives an empty string when the Server cell does not parse, which signIn turns into a failure.
std::string hostOf(const std::string& server)
{
    ServerCell cell;
    return parseServerCell(server, cell) ? cell.host : std::string();
}

// A cell that does not parse counts as POP3, so it gets the POP3 scopes.
bool imapCell(const std::string& server)
{
    ServerCell cell;
    return parseServerCell(server, cell) && isImapScheme(cell.scheme);
}

QString scopesOf(const Provider& provider, const std::string& server)
{
    QStringList scopes;
    for (const std::string& scope : imapCell(server) ? provider.imapScopes : provider.pop3Scopes)
        scopes << QString::fromStdString(scope);
    return scopes.join(QLatin1Char(' '));
}

// Locked and Refused each get their own reason; any other kind is reported as no keyring on the
// desktop.
std::string keyringNeeded(const KeyringFailure& failure)
{
    std::string why = failure.kind == KeyringFailure::Locked ? "n\xF8gleringen er l\xE5st"
                      : failure.kind == KeyringFailure::Refused
                          ? "n\xF8gleringen svarede: " + failure.errorName
                          : "der er ingen n\xF8glering p\xE5 skrivebordet";
    return "Log ind kr\xE6ver skrivebordets n\xF8glering (" + why + "). Intet er gemt.";
}
} // namespace

SignInTokens::SignInTokens() : clock([] { return Clock::now(); })
{
}

const std::vector<Provider>& SignInTokens::providers()
{
    // Loaded once: m_providers is set even when the file had an error, so the warning is printed
    // on the first call only.
    if (!m_providers) {
        std::string error;
        m_providers = loadProviders(&error);
        if (!error.empty())
            std::cerr << "brevkig: " << kProvidersFileName << " is ignored: " << error << "\n";
    }
    return *m_providers;
}

bool SignInTokens::desktopServes(const std::string& server, const std::string& user) const
{
    // Asking costs a round on the session bus; the row's own cells come first.
    return desktopToken && desktopToken(user, hostOf(server)).has_value();
}

std::string SignInTokens::signIn(const std::string& server, const std::string& user,
                                 const std::string& passwordCell)
{
    const std::string host = hostOf(server);
    if (host.empty() || user.empty())
        throw SignInFailure("R\xE6kken skal have en server og en konto for at logge ind.");
    const Provider* provider = providerFor(providers(), host);
    if (!provider)
        throw SignInFailure(
            "Serveren " + host +
            " h\xF8rer ikke til en udbyder, Brevkig kan logge ind hos (Microsoft, Google eller en i " +
            kProvidersFileName + ").");
    if (provider->clientId.empty())
        throw SignInFailure("Brevkig har intet klient-id for " + provider->name + ". Skriv det i " +
                            kProvidersFileName + " i brugerens mappe (se README).");
    // Before the browser: a sign-in that could keep nothing is no use.
    if (const KeyringFailure failure = refreshtokens::usable(true))
        throw SignInFailure(keyringNeeded(failure));
    const SignedIn signedIn = signInThroughBrowser(*provider, imapCell(server), user, {openBrowser, clock});
    // A cell that already holds a marker keeps its id, so a repeated sign-in replaces the same
    // keyring item and m_held entry; otherwise a new id is made.
    const std::string id = keyring::signInMarkerId(passwordCell).value_or(keyring::newId());
    if (const KeyringFailure failure =
            refreshtokens::store(id, server, user, signedIn.tokens.refreshToken, true))
        throw SignInFailure(keyringNeeded(failure));
    Held& held = m_held[id];
    held = {signedIn.tokens.accessToken, {}, signedIn.tokens.refreshToken, false, server, user};
    const auto lifetime =
        signedIn.tokens.expiresIn > 0 ? std::chrono::seconds(signedIn.tokens.expiresIn) : kAssumedLifetime;
    // The margin is kRenewAhead but at most half the lifetime. A 3600 s lifetime renews after 3480
    // s, 60 s renews after 30 s, and no lifetime (3000 s) renews after 2880 s.
    held.renewAt = clock() + lifetime - std::min(kRenewAhead, lifetime / 2);
    return keyring::signInMarker(id);
}

void SignInTokens::storeUnstored(bool mayPrompt)
{
    // A false KeyringFailure means the store succeeded. Only then is unstored cleared, so a
    // keyring that is still locked leaves the token for a later call.
    for (auto& [id, held] : m_held)
        if (held.unstored && !refreshtokens::store(id, held.server, held.user, held.refresh, mayPrompt))
            held.unstored = false;
}

std::optional<std::string> SignInTokens::accessToken(const std::string& passwordCell,
                                                     const std::string& server, const std::string& user,
                                                     bool renew, bool mayPrompt)
{
    const std::optional<std::string> id = keyring::signInMarkerId(passwordCell);
    // Without a marker, only an empty password cell is offered to the desktop's accounts; a filled
    // cell is a password and gets nullopt.
    if (!id) {
        if (!passwordCell.empty() || !desktopToken)
            return std::nullopt;
        return desktopToken(user, hostOf(server));
    }
    storeUnstored(mayPrompt);
    auto found = m_held.find(*id);
    if (found != m_held.end() && !renew && !found->second.accessToken.empty() &&
        clock() < found->second.renewAt)
        return found->second.accessToken;

    const Provider* provider = providerFor(providers(), hostOf(server));
    if (!provider || provider->clientId.empty())
        throw SignInFailure(kSignInAgain);
    // The held refresh token is tried first, so a timed check with mayPrompt false can renew
    // without the keyring.
    std::optional<std::string> refresh;
    if (found != m_held.end() && !found->second.refresh.empty())
        refresh = found->second.refresh;
    if (!refresh) {
        KeyringFailure failure;
        refresh = refreshtokens::fetch(*id, mayPrompt, failure);
        // A keyring that cannot be used and an item that is gone get different texts; only the
        // second asks for a new sign-in.
        if (!refresh)
            throw SignInFailure(failure ? "Log-ind-tilladelsen kunne ikke hentes fra n\xF8gleringen."
                                        : kSignInAgain);
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), QString::fromStdString(*refresh));
    form.addQueryItem(QStringLiteral("scope"), scopesOf(*provider, server));
    TokenReply tokens;
    try {
        tokens = requestTokens(*provider, form, clock);
    } catch (const RevokedGrant&) {
        // The held entry is dropped, so a later call goes back to the keyring item instead of
        // reusing the refused token.
        m_held.erase(*id);
        throw SignInFailure(std::string(kSignInAgain) +
                            " Udbyderen har trukket tilladelsen tilbage (invalid_grant).");
    }
    Held& held = m_held[*id];
    held.server = server;
    held.user = user;
    held.accessToken = tokens.accessToken;
    const auto lifetime = tokens.expiresIn > 0 ? std::chrono::seconds(tokens.expiresIn) : kAssumedLifetime;
    held.renewAt = clock() + lifetime - std::min(kRenewAhead, lifetime / 2);
    held.refresh = *refresh;
    // A reply with no refresh token, or the same one, keeps the old token. A new one is marked
    // unstored and stored at once if the keyring allows.
    if (!tokens.refreshToken.empty() && tokens.refreshToken != *refresh) {
        held.refresh = tokens.refreshToken;
        held.unstored = true;
        storeUnstored(mayPrompt);
    }
    return held.accessToken;
}
