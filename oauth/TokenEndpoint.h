#pragma once

// The provider's token endpoint (RFC 6749 sections 4.1.3 and 6): a form posted over https, a JSON
// reply. Each request has a deadline of its own; the wait runs in the event loop, as the keyring's.

#include <chrono>
#include <functional>
#include <string>

#include <QUrlQuery>

#include "oauth/Providers.h"

struct TokenReply
{
    std::string accessToken;
    std::string refreshToken; // empty: the old one stays
    std::string idToken;
    std::int64_t expiresIn = 0; // seconds; 0 when the endpoint names none
};

// How long the endpoint may take.
inline constexpr std::chrono::seconds kTokenDeadline{30};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Posts form (client_id and, where the provider has one, client_secret added) to the provider's token
// endpoint. Raises Exception with a Danish text (cp1252) when the endpoint is not allowed, cannot be
// reached, refuses (its error and description cut to plain text), answers what is no token reply, or
// takes longer than kTokenDeadline by clock. invalid_grant raises RevokedGrant.
TokenReply requestTokens(const Provider& provider, QUrlQuery form, const SteadyClock& clock);

// What the endpoint's or the browser's text may be shown as: control characters made spaces, cut to
// 200 characters.
std::string shownText(const QString& text);
