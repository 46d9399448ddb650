#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <QString>

// GNOME Online Accounts (org.gnome.OnlineAccounts on the session bus) as a source of OAuth2 access
// tokens: the accounts the user has added to the desktop's "Onlinekonti", each with its mail address
// and provider. Brevkig stores nothing of them and logs no token.
//
// Every call is sent asynchronously and its reply awaited in the event loop (eventwait::step), so the
// windows keep working meanwhile; each wait is bounded (`bound`: tests shorten it), and also ends when
// the program is closing.
namespace onlineaccounts
{
// The desktop's own bound on a call: GetAccessToken may renew the token over the network first.
constexpr std::chrono::milliseconds kCallBound{15000};

// A desktop account that serves a mailbox.
struct Served
{
    QString objectPath; // the account's object on the bus
    QString identity;   // who is signed in there (its Identity)
    QString provider;   // its ProviderType ("google")

    bool operator==(const Served&) const = default;
};

// Whether a provider's accounts serve mail on this server with their tokens: Google's ("google") on
// imap.gmail.com and pop.gmail.com. Microsoft's are not taken ("ms_graph" has no IMAP, and its tokens
// are for the Graph API only). Host names compare in any case.
bool providerServes(const QString& provider, const QString& serverHost);

// The desktop's account for user on server, if the desktop serves it: an OAuth2 account whose mail
// (not switched off, MailDisabled) has user as its EmailAddress (in any case), and whose provider
// serves the server (providerServes). nullopt when there is no session bus, no Online Accounts on it,
// or no such account. Raises std::runtime_error, with a Danish text that names "Onlinekonti", when
// Online Accounts is there but does not answer within the bound.
std::optional<Served> find(const QString& user, const QString& serverHost,
                           std::chrono::milliseconds bound = kCallBound);

// The account's access token now (GetAccessToken). Raises std::runtime_error with a Danish text that
// names the desktop's "Onlinekonti" when the account needs the user's attention (AttentionNeeded: a
// new sign-in there), is gone, the call is refused (the service's text cut, as plain text), or no
// answer comes within the bound.
std::string accessToken(const Served& account, std::chrono::milliseconds bound = kCallBound);
} // namespace onlineaccounts
