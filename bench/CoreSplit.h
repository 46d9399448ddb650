#pragma once

// The bench on the cores that count (--cores N): the program and its check helpers on N of the
// processors this process may use, the servers (Dovecot, the delaying relays, the scripted peers) on
// the others, so that a figure from a machine of many cores says what a machine of N sees of the
// program's own work. A thread's processors pass to the threads and processes it starts.

#include <string>

namespace coresplit
{
// Puts the calling thread (the program's) on the first `programCores` processors that this process
// may use. Raises std::runtime_error when fewer than programCores + 1 are left to it.
void split(int programCores);
// Which processors each side has ("2,3 | 4-14"); empty when the bench is not split.
std::string description();
} // namespace coresplit

// For its lifetime, the calling thread runs on the servers' processors (all of them when the bench is
// not split): what it starts meanwhile stays there.
class OnServerCores
{
public:
    OnServerCores();
    ~OnServerCores();
    OnServerCores(const OnServerCores&) = delete;
    OnServerCores& operator=(const OnServerCores&) = delete;
};
