#pragma once

// What the program gives a check helper, which talks to a server that may subvert it: the
// environment its check needs and nothing more. The helper confines itself at its start
// (helper/Confinement); where the kernel has no Landlock, the program says so, once.

#include <functional>
#include <string>
#include <vector>

namespace helpersandbox
{
// What of the environment a helper gets, in its order: SSL_CERT_FILE, SSL_CERT_DIR, the locale's
// LANG, LANGUAGE and LC_*, the sanitizers' options and the tests' host names (BREVKIG_TEST_HOSTS,
// platform/sockets/HostsFile.h); no session bus, display or home.
std::vector<std::string> environmentFor(char* const* environment);
// Says on stderr, the first time the kernel is found to have no Landlock, that the helpers run without
// it. Raises nothing.
void tellOnceWithoutLandlock() noexcept;
// The Landlock ABI to take the kernel to offer (for tests: a kernel without it), and the notice may be
// given again; an empty one: the kernel's.
void setLandlockProbe(std::function<int()> probe);
} // namespace helpersandbox
