#pragma once

// A server's [ALERT] texts (RFC 9051 says the user must see them): each distinct text is told once in a
// run of the program, in the box of a "Check post" or as a notification of a timed check, however many
// checks and accounts meet it.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "check/AccountResult.h"

// An account's check keeps at most this many alerts: a server may send a thousand different ones.
inline constexpr std::size_t kMostAlerts = 10;

// The server's text (UTF-8) as the user is shown it, in the program's code page: plain, a control
// character a blank, cut as a subject is.
std::string plainAlert(const std::string& utf8);

class ServerAlerts
{
public:
    // The alerts of these results not told before in this run, each once, as the lines to show
    // ("Besked fra serveren «NAME»: TEXT"), in the order they came; they count as told from now on.
    std::vector<std::string> fresh(const std::vector<AccountResult>& results);

private:
    std::set<std::string> m_told;
};
