#pragma once

// The providers that Brevkig signs in with: Microsoft and Google built in, their client ids set at
// build time, and a small file in the user's config folder (oauth2.json) that overrides a built-in
// provider's fields or adds a provider:
//
//   {"providers": [{"name": "Microsoft", "clientId": "..."},
//                  {"name": "Eget", "authorize": "https://...", "token": "https://...",
//                   "pop3Scopes": ["..."], "imapScopes": ["..."], "clientId": "...",
//                   "clientSecret": "...", "servers": ["mail.example.dk"], "identityClaim": "email"}]}
//
// The file is read strictly: an unknown key, a wrong type, an endpoint that is not https (loopback
// addresses aside) or a new provider without its endpoints, scopes and servers makes the whole file
// count as absent.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QUrl>

struct Provider
{
    std::string name;
    QUrl authorize;
    QUrl token;
    std::vector<std::string> pop3Scopes;
    std::vector<std::string> imapScopes;
    std::string clientId;
    // Google's "Desktop app" clients have one, which Google does not treat as a secret.
    std::string clientSecret;
    // The host names (lower case) of the mail servers it serves.
    std::vector<std::string> servers;
    // The ID token's claim that holds the address signed in.
    std::string identityClaim = "email";
    // What the authorization request adds for this provider (Google gives a refresh token only where
    // asked for one so).
    std::vector<std::pair<std::string, std::string>> authorizeExtras;
};

inline constexpr char kProvidersFileName[] = "oauth2.json";

// Microsoft and Google with the build's client ids.
std::vector<Provider> builtinProviders();
// The built-in providers with the file's bytes applied; error gets why the file was ignored (then
// the built-in ones are returned as they are).
std::vector<Provider> providersWithFile(const std::string& bytes, std::string* error);
// The providers with the user's file, when there is one (read from the user's config folder's
// brevkig/); error as above, empty when there is no file or it is good.
std::vector<Provider> loadProviders(std::string* error);
// The provider that serves a host name (any case); nullptr for none.
const Provider* providerFor(const std::vector<Provider>& providers, const std::string& host);
// An endpoint the sign-in may talk to: https, or http to a loopback address given as such.
bool endpointAllowed(const QUrl& url);
