#pragma once

#include <QString>

namespace webbrowser
{
// Whether an address may be opened: https:// with a host name or address, or http:// to this machine
// (localhost, 127.x.x.x, [::1]), for a sign-in's redirect. Checked strictly, so that the browser cannot
// read a different host out of it: no control characters, no user part, a port of digits only, dotted
// IPv4 without leading zeros.
bool openable(const QString& url);

// Opens the address in the desktop's web browser, the handler of x-scheme-handler/https (else http) by
// the MIME applications rules, started directly with the address as one argument (never through a
// shell) and detached, so that it never holds the program. False, and a Danish reason in *why, when
// the address may not be opened, there is no browser or it cannot be started.
bool open(const QString& url, QString* why);
} // namespace webbrowser
