#pragma once

// The servers that have once offered STLS, kept in $XDG_CONFIG_HOME/brevkig/tls-servers (beside the
// trusted certificates, mode 0600), one line "host:port" each. An account whose server is listed
// requires STLS from then on, so that a CAPA reply with its STLS line deleted on the way cannot have
// the password sent in the clear. Deleting a line forgets the server.

#include <functional>
#include <string>

namespace stlsservers
{
// `server` is "host:port" as the account names it.
bool remembered(const std::string& server);
// Adds the server's line (the file written whole, atomically) unless it is there. A file that cannot
// be written leaves the server remembered for this run.
void remember(const std::string& server);
// Forgets what this run remembered beside the file (for tests: as a program start does).
void forgetThisRun();

std::string filePath();

// From now on the file is neither read nor written: a server counts as remembered when this process
// remembered it, and each one remembered anew is told to onRemember (a check helper, whose program
// keeps the file). An empty function goes back to the file.
void keepInMemory(std::function<void(const std::string&)> onRemember);
} // namespace stlsservers
