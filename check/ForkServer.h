#pragma once

// The program's side of a helpers' fork server: the helper program started once, with "--fork-server",
// which has its libraries mapped and the trust store loaded and forks a fresh child for each helper
// asked of it. It holds no account, no password and no socket but its channel to the program
// (check/ForkWire), so a child forked from it holds only what its own order brings. The server dies
// with the program (PR_SET_PDEATHSIG), and its children with it, so a helper forked from it dies with
// the program too. Where no fork server can run, the helpers are spawned one by one as before.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class ForkServer
{
public:
    struct Child
    {
        pid_t pid = -1;
        // Owned by the caller: it reads as the child ends, and kills it (pidfd_send_signal).
        int pidfd = -1;
    };

    // Starts the program as a fork server and waits, at most `bound`, for it to say it is ready.
    // Raises std::runtime_error (std::system_error) when it cannot start or does not get ready.
    ForkServer(const std::string& program, std::chrono::milliseconds bound);
    // Kills the server (its children die with it) and reaps it.
    ~ForkServer();
    ForkServer(const ForkServer&) = delete;
    ForkServer& operator=(const ForkServer&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether it still runs (reaped as soon as it is found to have ended).
    bool running() noexcept;
    // A child with `channel` as its descriptor 3; none when the server is gone, broke its channel or was
    // not done within `bound` (it is of no more use then).
    std::optional<Child> fork(int channel, std::chrono::milliseconds bound) noexcept;

private:
    // Reads one packet, waiting at most `bound`; false when none came.
    bool read(std::string& packet, int& fd, std::chrono::milliseconds bound) noexcept;
    void end() noexcept;

    pid_t m_pid = -1;
    int m_channel = -1;
    bool m_broken = false;
};

namespace forkservers
{
// A running fork server of `program` for the present sandbox environment, started when there is none
// (or the last one has ended: it crashed, or was ended); nullptr where none can run: the program is
// no fork server, or the kernel gives no pidfds. Raises nothing.
ForkServer* serverFor(const std::string& program) noexcept;
// Ends every fork server (the program sleeps, or closes); the next helper starts one again.
void endAll() noexcept;
// Whether helpers are forked from a server (the default) or spawned one by one: for tests and the bench.
void setEnabled(bool enabled) noexcept;
bool enabled() noexcept;
} // namespace forkservers
