/*
 * Picks the environment a helper gets, and gives the notice of a kernel without Landlock at most
 * once until the probe is set again. The probe and the told flag are function-local statics,
 * shared by every call.
 */
#include "check/HelperSandbox.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/core/Landlock.h"
#include "platform/sockets/HostsFile.h"

namespace helpersandbox
{
namespace
{
std::function<int()>& landlockProbe()
{
    // Empty unless a test sets one; when empty, landlock::abi() is asked.
    static std::function<int()> probe;
    return probe;
}

bool& toldWithoutLandlock()
{
    static bool told = false;
    return told;
}
} // namespace

std::vector<std::string> environmentFor(char* const* environment)
{
    static constexpr std::array<const char*, 8> kKept = {
        "SSL_CERT_FILE", "SSL_CERT_DIR", "LANG",          "LANGUAGE",
        "ASAN_OPTIONS",  "LSAN_OPTIONS", "UBSAN_OPTIONS", winsock::kTestHostsVariable};
    std::vector<std::string> kept;
    // A null environment gives an empty list.
    for (char* const* entry = environment; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (!equals)
            continue;
        const std::string name(*entry, static_cast<std::size_t>(equals - *entry));
        // Kept when the name begins with "LC_" or equals one of kKept; entries keep their order,
        // and one without '=' is dropped.
        bool keep = name.rfind("LC_", 0) == 0;
        for (const char* wanted : kKept)
            keep = keep || name == wanted;
        if (keep)
            kept.emplace_back(*entry);
    }
    return kept;
}

void tellOnceWithoutLandlock() noexcept
{
    if (toldWithoutLandlock())
        return;
    // An ABI of zero or below counts as no Landlock; one above zero leaves the flag unset, so the
    // next call probes again.
    const int abi = landlockProbe() ? landlockProbe()() : landlock::abi();
    if (abi > 0)
        return;
    toldWithoutLandlock() = true;
    std::fprintf(stderr,
                 "brevkig: the kernel offers no Landlock: the check helpers run without the rule that "
                 "keeps them from changing files\n");
}

void setLandlockProbe(std::function<int()> probe)
{
    landlockProbe() = std::move(probe);
    toldWithoutLandlock() = false;
}
} // namespace helpersandbox
