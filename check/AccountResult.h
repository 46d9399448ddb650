#pragma once

// What one account's check came to, as data: the check fills one record per included account, in row
// order, and the window shows them (the list's lines, the box, the icon, the notifications). Nothing
// here knows a window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/Listings.h"

// Whether the user must act on a failure, or it may pass by itself (a network that is down for a while,
// a server that is busy or asks for a pause).
enum class FailureUrgency
{
    AtOnce,
    MayPass
};

struct AccountFailure
{
    AccountFailure() = default;
    // Every failure is made here, in the helper before it is sent and again in the program, which takes
    // no helper's word for it: the message is cut as a subject is (shortenedAnsiText), since a server's
    // text in it may be a megabyte, which would freeze the window laying out its box, line and tip.
    AccountFailure(const std::string& message, FailureUrgency urgency);

    // The failure's message as it was raised, cut; the error box shows it by the full-stop rule.
    std::string message;
    FailureUrgency urgency = FailureUrgency::AtOnce;
    // The server refused the account's bearer token: a renewed one may pass.
    bool tokenRefused = false;

    // What the error box shows for it, on one line: a server's line end dropped, any other control
    // character a blank. In the program's code page, as plain text.
    std::string text() const;
    // It failed on the connection itself (look-up, connect, reset, time-out): the network may have
    // been away.
    bool onConnection() const;
};

struct AccountResult
{
    enum class Outcome
    {
        Listed, // logged in and listed
        Paced,  // not logged in: the server asked for a pause between log-ins, and it has not passed
        Failed
    };
    int row = 0;
    // The "Konto navn" cell, or the Server cell when the name is empty.
    std::string name;
    AccountKey key;
    Outcome outcome = Outcome::Listed;
    // What the account adds to the total.
    std::int32_t count = 0;
    // Set when the check failed; for a paced account, the failure of its last check if that failed.
    std::optional<AccountFailure> failure;
    // The server's [ALERT] texts of a check that listed, each once, at most kMostAlerts (plainAlert:
    // plain and cut, in the program's code page).
    std::vector<std::string> alerts;
};

// How urgent a failure with this message is. A refused connection, a look-up, a time-out, a reset
// (connectionReset: the connection ended with an error rather than the server's close), and the
// refusals [IN-USE], [LOGIN-DELAY] and [SYS/TEMP] may pass; everything else (refused credentials, a
// certificate, a server that breaks the protocol) wants the user.
FailureUrgency failureUrgency(const std::string& message, bool connectionReset);
// Whether a failure with this message is one of the connection itself: a look-up, a refused or
// unanswered connect, a reset (connectionReset as above), a time-out, a socket error.
bool connectionFailure(const std::string& message, bool connectionReset);

// "Kontoen «NAME» kunne ikke checkes: TEXT": the list's line and the notification's body.
std::string failureLine(const std::string& name, const AccountFailure& failure);
// "NAME: TEXT": a line of the box and of the icon's tooltip.
std::string failureSummary(const std::string& name, const AccountFailure& failure);

// The box that ends a check the user started, when accounts failed: with one, its failure as the error
// box shows it; with more, one summary line per account. Empty when none failed.
std::string failureBoxText(const std::vector<AccountResult>& results);
