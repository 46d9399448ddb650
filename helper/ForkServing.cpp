#include "helper/ForkServing.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/ForkWire.h"
#include "platform/sockets/TlsSession.h"

namespace forkserving
{
namespace
{
extern "C" void reapChildren(int)
{
    const int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// In the child, straight after the fork: it dies with the server, as the server dies with the program,
// and it takes the channel of its own request as its descriptor `channel`.
void becomeHelper(int channel, int own, pid_t server, const sigset_t& mask)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The server ended before the line above could ask for that.
    if (::getppid() != server)
        std::_Exit(1);
    std::signal(SIGCHLD, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (::dup2(own, channel) < 0)
        std::_Exit(1);
    ::close(own);
}
} // namespace

void serve(int channel, char* argument)
{
    // What every child would do for itself: the system's trust store, parsed once here.
    tls::prepareContext();

    struct sigaction reaper = {};
    reaper.sa_handler = reapChildren;
    reaper.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&reaper.sa_mask);
    ::sigaction(SIGCHLD, &reaper, nullptr);
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);

    const pid_t self = ::getpid();
    if (!forkwire::send(channel, std::string(forkwire::kReady) + static_cast<char>(forkwire::kVersion)))
        std::_Exit(0);
    for (;;) {
        std::string request;
        int own = -1;
        // The program is gone, or spoke out of turn: nothing is left to serve.
        if (!forkwire::receive(channel, request, own))
            std::_Exit(0);
        if (request != std::string_view(&forkwire::kFork, 1) || own < 0)
            std::_Exit(2);
        // Held back until the child has its pidfd: a child that ended at once would otherwise be reaped
        // before it, and its pid could name another process.
        ::sigprocmask(SIG_BLOCK, &childEnds, nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            becomeHelper(channel, own, self, mask);
            // Of the same length, in place: the command line that /proc shows is this memory.
            const std::string_view forked = "--fork-helper";
            if (std::string_view(argument).size() == forked.size())
                forked.copy(argument, forked.size());
            return;
        }
        const int error = errno;
        ::close(own);
        const int pidfd = child > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
        const int pidfdError = errno;
        bool told = false;
        if (pidfd >= 0) {
            told = forkwire::send(
                channel, forkwire::kForked + forkwire::number(static_cast<std::uint32_t>(child)), pidfd);
            ::close(pidfd);
        } else {
            if (child > 0)
                ::kill(child, SIGKILL);
            told = forkwire::send(channel, forkwire::kFailed + forkwire::number(static_cast<std::uint32_t>(
                                                                   child > 0 ? pidfdError : error)));
        }
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (!told)
            std::_Exit(0);
    }
}
} // namespace forkserving
