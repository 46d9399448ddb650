#pragma once

// Where a row's bearer token comes from, for the check and for Setup's "Log ind…":
// - a password cell with the sign-in's marker: Brevkig's own sign-in, its refresh token in the
//   keyring, its access token held here in memory and renewed before it expires;
// - an empty password cell whose user and server the desktop's online accounts serve: their token;
// - anything else: the row's password (no token).
// A refresh token that the provider rotates replaces the old one in the keyring; while the keyring
// stays locked (a timed check never asks to unlock it) the new one is held here and stored at the
// first chance after. Only signIn opens a browser.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "oauth/Providers.h"
#include "oauth/TokenEndpoint.h"

class SignInTokens
{
public:
    using Clock = std::chrono::steady_clock;

    SignInTokens();

    // Opens a URL in the desktop's default browser; false, with why, when it could not.
    std::function<bool(const QString& url, QString* why)> openBrowser;
    // The desktop's online accounts: the access token for (user, server host), nullopt when they hold
    // no such account. Raises std::runtime_error (a Danish text) when they hold it but give no token.
    std::function<std::optional<std::string>(const std::string& user, const std::string& host)> desktopToken;
    // The steady clock of the deadlines and the tokens' lifetimes (a seam).
    SteadyClock clock;

    // The providers: the built-in ones and the user's file, read at the first need. A bad file is
    // said once on stderr and ignored.
    const std::vector<Provider>& providers();
    void setProviders(std::vector<Provider> providers) { m_providers = std::move(providers); }

    // Signs the row (Server cell, user, cp1252) in through the browser, stores its refresh token in
    // the keyring and returns the marker for its password cell; a cell that holds a marker already
    // keeps its item's id. Raises SignInFailure (cp1252) with nothing stored.
    std::string signIn(const std::string& server, const std::string& user, const std::string& passwordCell);

    // The access token for a row; nullopt when the row logs in with its password. renew: the server
    // refused the last one. mayPrompt: the keyring may ask to be unlocked. Raises SignInFailure
    // (cp1252) when there is none to be had, std::runtime_error from desktopToken.
    std::optional<std::string> accessToken(const std::string& passwordCell, const std::string& server,
                                           const std::string& user, bool renew, bool mayPrompt);

    // Whether the desktop's online accounts serve the row (and so it needs no sign-in).
    bool desktopServes(const std::string& server, const std::string& user) const;

private:
    struct Held
    {
        std::string accessToken;
        Clock::time_point renewAt;
        // The refresh token as last had (for the run: a timed check renews without the keyring), and
        // whether the keyring could not take it yet (a rotated one while it was locked).
        std::string refresh;
        bool unstored = false;
        std::string server;
        std::string user;
    };
    // Stores what the keyring could not take before, where it can now.
    void storeUnstored(bool mayPrompt);

    std::optional<std::vector<Provider>> m_providers;
    std::map<std::string, Held> m_held; // by the keyring item's id
};

// What a row that must be signed in again shows as its failure.
inline constexpr char kSignInAgain[] = "Kontoen skal logges ind igen: tryk \"Log ind\x85\" i Setup.";
