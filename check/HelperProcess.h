#pragma once

// One running check helper: the child process and the program's end of their socket pair. The child
// is killed (SIGKILL) and reaped when this ends, so no helper outlives the check that started it; the
// child itself dies with the program (PR_SET_PDEATHSIG). It gets only what its check needs
// (check/HelperSandbox).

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
    pid_t pid() const { return m_pid; }
    // Kills the child at once, without a word, and reaps it.
    void kill() noexcept;
    // Reaps the child if it has ended (without waiting): whether it has.
    bool ended() noexcept;

private:
    pid_t m_pid = -1;
    int m_socket = -1;
};
