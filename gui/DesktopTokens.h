#pragma once

// The desktop's parts of the rows' tokens, as the program uses them: the web browser that "Log ind…"
// opens, and GNOME Online Accounts for a row with an empty password cell.

class SignInTokens;

// Sets tokens' openBrowser to the desktop's web browser and its desktopToken to the online accounts'
// token. A service that holds the row's account but gives no token fails the row with its text; one
// that holds no such account, or no service at all, leaves the row to its password.
void useDesktop(SignInTokens& tokens);
