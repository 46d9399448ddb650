#pragma once

// A seam for tests: the environment's BREVKIG_TEST_HOSTS names a file of "name address" lines (IPv4,
// one pair a line, "#" starts a comment), and every host lookup is then answered from it alone: a name
// it does not hold is not found, and the system's resolver is never asked. So a test gives a provider's
// host name (imap.gmail.com) its loopback server, in the program and in its check helpers alike
// (check/HelperSandbox passes the variable on). Only the address changes: the certificate is still
// checked against the name looked up.

#include <string>

#include "platform/sockets/Winsock.h"

namespace winsock
{
inline constexpr char kTestHostsVariable[] = "BREVKIG_TEST_HOSTS";

// The resolver of the lines in `text`; a line that is no "name address" pair is passed over. Names
// compare in any case.
Resolver hostsResolver(const std::string& text);
// Installs hostsResolver of the file that BREVKIG_TEST_HOSTS names, read now; true when it did. A file
// that cannot be read resolves nothing (no lookup leaves the machine either way).
bool useTestHosts();
} // namespace winsock
