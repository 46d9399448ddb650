#include "check/HelperProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "check/ForkServer.h"
#include "check/HelperSandbox.h"
#include "check/HelperSpawn.h"
#include "platform/core/ScopeExit.h"

namespace
{
// A fork takes well under a millisecond; a server that has not answered within this is stuck.
constexpr std::chrono::milliseconds kForkBound{5000};

[[noreturn]] void raise(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}

bool readable(int fd, int timeout) noexcept
{
    pollfd wait{fd, POLLIN, 0};
    int ready = -1;
    do
        ready = ::poll(&wait, 1, timeout);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}
} // namespace

HelperProcess::HelperProcess(const std::string& program)
{
    helpersandbox::tellOnceWithoutLandlock();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        raise(errno, "socketpair");
    m_socket = ends[0];
    const ScopeExit closeChildEnd([&ends] { ::close(ends[1]); });
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);

    // A server that crashed since the last helper is started again here; one that fails now leaves
    // this helper to be spawned.
    if (ForkServer* server = forkservers::serverFor(program)) {
        if (const std::optional<ForkServer::Child> child = server->fork(ends[1], kForkBound)) {
            m_pid = child->pid;
            m_pidfd = child->pidfd;
            return;
        }
    }
    try {
        m_pid = helperspawn::spawn(program, {}, ends[1]);
    } catch (...) {
        ::close(m_socket);
        throw;
    }
}

HelperProcess::~HelperProcess()
{
    kill();
    ::close(m_socket);
}

void HelperProcess::kill() noexcept
{
    if (m_pid <= 0)
        return;
    if (m_pidfd >= 0) {
        // The fork server reaps it; the pidfd reads as soon as it has exited.
        ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
        readable(m_pidfd, -1);
        ::close(m_pidfd);
        m_pidfd = -1;
    } else {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}

bool HelperProcess::ended() noexcept
{
    if (m_pid <= 0)
        return true;
    if (m_pidfd >= 0) {
        if (!readable(m_pidfd, 0))
            return false;
        ::close(m_pidfd);
        m_pidfd = -1;
        m_pid = -1;
        return true;
    }
    const pid_t done = ::waitpid(m_pid, nullptr, WNOHANG);
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
        m_pid = -1;
        return true;
    }
    return false;
}
