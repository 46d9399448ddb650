/*
 * Builds the bearer-token source a check uses for one Setup row; the returned function rereads the
 * row's cells from Form2 on every call and asks its SignInTokens for the token.
 */
#include "gui/RowTokens.h"

#include <stdexcept>

#include "config/KeyringPasswords.h"
#include "gui/Unit2.h"
#include "oauth/SignInFailure.h"

namespace
{
constexpr char kOnlineAccountsAgain[] =
    "Serveren afviste skrivebordets token. Log kontoen ind igen i skrivebordets Onlinekonti.";
}

std::function<std::optional<TokenLogIn>(bool renew)> rowTokenSource(int row, bool timed)
{
    if (!Form2)
        return {};
    const std::string cell = Form2->Cell(ColPassword, row);
    // A cell holding a plain password, not a sign-in marker, logs in with that password, so there
    // is no source.
    if (!cell.empty() && !keyring::signInMarkerId(cell))
        return {};
    return [row, timed](bool renew) -> std::optional<TokenLogIn> {
        if (!Form2)
            throw std::runtime_error(kSignInAgain);
        const std::string password = Form2->Cell(ColPassword, row);
        std::optional<std::string> token;
        try {
            token = Form2->Tokens().accessToken(password, Form2->Cell(ColServer, row),
                                                Form2->Cell(ColUser, row), renew, !timed);
        } catch (const SignInFailure& failure) {
            throw std::runtime_error(failure.Message());
        }
        if (!token)
            return std::nullopt;
        // The second field is the text for a row with a sign-in marker or, for an empty cell, the
        // online accounts' text.
        return TokenLogIn{*token, keyring::signInMarkerId(password) ? kSignInAgain : kOnlineAccountsAgain};
    };
}
