/*
 * Points SignInTokens at the desktop: openBrowser calls webbrowser::open; desktopToken finds the
 * online account for user and host and returns its access token, or nothing when none matches.
 */
#include "gui/DesktopTokens.h"

#include <stdexcept>

#include "desktop/OnlineAccounts.h"
#include "desktop/WebBrowser.h"
#include "oauth/SignInTokens.h"
#include "platform/core/TextCodec.h"

void useDesktop(SignInTokens& tokens)
{
    tokens.openBrowser = [](const QString& url, QString* why) { return webbrowser::open(url, why); };
    tokens.desktopToken = [](const std::string& user, const std::string& host) -> std::optional<std::string> {
        // The online accounts speak UTF-8; the rows and their failures are in the program's code page.
        try {
            const std::optional<onlineaccounts::Served> account =
                onlineaccounts::find(fromAnsi(user), fromAnsi(host));
            if (!account)
                return std::nullopt;
            return onlineaccounts::accessToken(*account);
        } catch (const std::runtime_error& e) {
            // A runtime_error's UTF-8 text is rethrown in the code page; other exception types
            // pass through.
            throw std::runtime_error(toAnsi(QString::fromUtf8(e.what())));
        }
    };
}
