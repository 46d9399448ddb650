/*
 * Asks the kernel's Landlock calls for the ABI version. From it, builds a rule set that handles
 * every file-changing right that version knows and grants none, then restricts the calling process
 * with it.
 */
#include "platform/core/Landlock.h"

#include <cstdint>
#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/core/ScopeExit.h"

// Debian 12's headers know ABI 2; the rights of later ABIs have fixed numbers in the kernel's.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace landlock
{
namespace
{
// These are the rights every Landlock ABI handles; later versions add more below.
constexpr std::uint64_t kChangesOfAbi1 = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                         LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                         LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                         LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
} // namespace

int abi()
{
    // With a null attribute, size 0 and the version flag, the call returns the ABI number instead
    // of a rule set, or -1 where Landlock is absent.
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
}

bool forbidFileChanges()
{
    const int version = abi();
    if (version == 0)
        return false;
    // A right the running ABI does not know makes creating the rule set fail, so refer is added
    // only from ABI 2 and truncate only from ABI 3.
    std::uint64_t handled = kChangesOfAbi1;
    if (version >= 2)
        handled |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handled;
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0)
        return false;
    // The restriction keeps its own reference to the rule set, so the descriptor can close once
    // restrict_self returns.
    const ScopeExit closeRuleset([ruleset] { ::close(static_cast<int>(ruleset)); });
    // No rule grants anything back: every handled right is denied beneath every folder.
    return ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
}
} // namespace landlock
