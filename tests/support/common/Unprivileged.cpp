#include "tests/support/common/Unprivileged.h"

#include <cerrno>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr int kHeld = 0;
constexpr int kNotHeld = 1;
constexpr int kCannotDrop = 2;

bool dropRoot()
{
    if (::geteuid() != 0)
        return true;
    // Groups first: once the user id is gone, the right to change them is gone too.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNoGroup) == 0 && ::setuid(kNobody) == 0 &&
           ::geteuid() == kNobody && ::setuid(0) != 0;
}
} // namespace

std::optional<bool> asUnprivilegedUser(const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        // _exit: the child must not run the parent's exit handlers or flush its buffers twice.
        if (!dropRoot())
            ::_exit(kCannotDrop);
        bool held = false;
        try {
            held = check();
        } catch (...) {
            ::_exit(kCannotDrop);
        }
        ::_exit(held ? kHeld : kNotHeld);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (!WIFEXITED(status))
        return std::nullopt;
    switch (WEXITSTATUS(status)) {
    case kHeld:
        return true;
    case kNotHeld:
        return false;
    default:
        return std::nullopt;
    }
}
