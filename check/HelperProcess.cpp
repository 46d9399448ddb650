#include "check/HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "check/HelperSandbox.h"
#include "platform/core/ScopeExit.h"

extern char** environ;

namespace
{
constexpr int kChannel = 3;

[[noreturn]] void raise(int error, const char* what)
{
    throw std::system_error(error, std::generic_category(), what);
}
} // namespace

HelperProcess::HelperProcess(const std::string& program)
{
    helpersandbox::tellOnceWithoutLandlock();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        raise(errno, "socketpair");
    m_socket = ends[0];
    // The child's end is put on descriptor 3 by the spawn; above it, so that the move is a real one
    // and clears close-on-exec.
    const int childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kChannel + 1);
    ::close(ends[1]);
    const ScopeExit closeChildEnd([childEnd] {
        if (childEnd >= 0)
            ::close(childEnd);
    });
    if (childEnd < 0) {
        const int error = errno;
        ::close(m_socket);
        raise(error, "fcntl");
    }
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    const ScopeExit freeActions([&actions] { ::posix_spawn_file_actions_destroy(&actions); });
    ::posix_spawn_file_actions_adddup2(&actions, childEnd, kChannel);
    // Nothing else of the window's process reaches the helper, whatever was opened without
    // close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kChannel + 1);
    // The signals the program ignores or blocks are the helper's own business again.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    const ScopeExit freeAttributes([&attributes] { ::posix_spawnattr_destroy(&attributes); });
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string parent = std::to_string(::getpid());
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--parent"),
                          const_cast<char*>(parent.c_str()), nullptr};
    std::vector<std::string> variables = helpersandbox::environmentFor(environ);
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    const int error = ::posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv, environment.data());
    if (error != 0) {
        ::close(m_socket);
        raise(error, "posix_spawn");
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
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

bool HelperProcess::ended() noexcept
{
    if (m_pid <= 0)
        return true;
    const pid_t done = ::waitpid(m_pid, nullptr, WNOHANG);
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
        m_pid = -1;
        return true;
    }
    return false;
}
