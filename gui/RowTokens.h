#pragma once

// Where the check gets a Setup row's bearer token: the row's sign-in (a sign-in marker in its password
// cell) or the desktop's online accounts (an empty cell), through Form2's SignInTokens. A check never
// signs in: a row whose sign-in is gone fails with the text that says to press "Log ind…".

#include <functional>
#include <optional>

#include "check/AccountCheck.h"

// The source for row; empty for a row whose password cell holds a password (it logs in with that).
// timed: the keyring is not asked to unlock. What it raises is std::runtime_error with the failure's
// text (cp1252).
std::function<std::optional<TokenLogIn>(bool renew)> rowTokenSource(int row, bool timed);
