#pragma once

// Brevkig's own sign-in: the authorization code flow with PKCE (RFC 7636, S256) in the desktop's
// browser, the redirect to a one-shot loopback listener (RFC 8252), the code exchanged at the token
// endpoint, and the identity signed in held against the row's user.

#include <chrono>
#include <functional>
#include <string>

#include <QString>

#include "oauth/Providers.h"
#include "oauth/TokenEndpoint.h"

// How long the user has in the browser.
inline constexpr std::chrono::minutes kSignInLimit{5};

struct SignInSeams
{
    // Opens the URL in the desktop's default browser; false, with why, when it could not start.
    std::function<bool(const QString& url, QString* why)> openBrowser;
    SteadyClock clock;
};

struct SignedIn
{
    TokenReply tokens; // with a refresh token
    std::string identity;
};

// The authorization request's URL (RFC 6749 section 4.1.1, RFC 7636 section 4.3).
QUrl authorizeUrl(const Provider& provider, bool imap, const std::string& user, const QString& redirectUri,
                  const std::string& state, const std::string& challenge);

// Signs user in with provider for a POP3 or IMAP row. Raises SignInFailure with the reason (cp1252)
// when it does not come through whole; nothing is kept then.
SignedIn signInThroughBrowser(const Provider& provider, bool imap, const std::string& user,
                              const SignInSeams& seams);
