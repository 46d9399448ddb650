#pragma once

#include <functional>
#include <optional>

// Runs `check` in a child process that has dropped root for an unprivileged user (nobody, 65534), so
// that file permissions bind as they do for a user; a test run without root runs it in the child as it
// is. Returns what the check returned, or nothing when the child could not drop its rights or did not
// end normally. The check runs in a copy of the process: what it changes stays there, and it reports
// only through its result.
std::optional<bool> asUnprivilegedUser(const std::function<bool()>& check);
