#pragma once

// One running check helper: the child process and the program's end of their socket pair. The child
// is killed (SIGKILL) and reaped when this ends, so no helper outlives the check that started it; the
// child itself dies with the program (PR_SET_PDEATHSIG). A helper talks to a server that may subvert it,
// so it is given only what its check needs: the environment of the trust store, the locale and the
// sanitizers, and no descriptor but its socket and the standard three; it confines itself at its start
// (helper/Confinement).

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class HelperProcess
{
public:
    // Starts the program with the other end of a new socket pair as its descriptor 3 and no other
    // descriptor of this process, and the variables of environmentFor(environ) only. The first start
    // where the kernel has no Landlock says on stderr that helpers run without it. Raises
    // std::system_error when it cannot be started.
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

    // What of the program's environment a helper gets, in its order: SSL_CERT_FILE, SSL_CERT_DIR, the
    // locale's LANG, LANGUAGE and LC_*, and the sanitizers' options; no session bus, display or home.
    static std::vector<std::string> environmentFor(char* const* environment);
    // The Landlock ABI that the starts take the kernel to offer (for tests: a kernel without it), and
    // the notice may be given again; an empty one: the kernel's.
    static void setLandlockProbe(std::function<int()> probe);

private:
    pid_t m_pid = -1;
    int m_socket = -1;
};
