#pragma once

// One running check helper: the child process and the program's end of their socket pair. The child
// is killed (SIGKILL) and gone when this ends, so no helper outlives the check that started it; the
// child itself dies with the program. It gets only what its check needs (check/HelperSandbox).
//
// A helper is forked from the program's fork server where one runs (check/ForkServer): the process is
// then the server's child, held here by a pidfd, and dies with the server as the server dies with the
// program. Elsewhere it is spawned, the program's own child.

#include <string>
#include <sys/types.h>

class HelperProcess
{
public:
    // Starts the program with the other end of a new socket pair as its descriptor 3 and no other
    // descriptor of this process, and helpersandbox::environmentFor(environ); the first start where
    // the kernel has no Landlock says so. Raises std::system_error when it cannot be started.
    explicit HelperProcess(const std::string& program);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The program's end: non-blocking, closed on exec.
    int socket() const { return m_socket; }
    // The process's id while it runs (for what /proc tells of it); -1 once it has gone.
    pid_t pid() const { return m_pid; }
    // Whether it was forked from a fork server, rather than spawned.
    bool forked() const { return m_pidfd >= 0; }
    // Kills the child at once, without a word, and waits until it is gone.
    void kill() noexcept;
    // Whether the child has ended (reaped, when it is the program's own), without waiting.
    bool ended() noexcept;

private:
    pid_t m_pid = -1;
    // The forked child's; -1 for a spawned one.
    int m_pidfd = -1;
    int m_socket = -1;
};
