#include "check/ForkServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "check/ForkWire.h"
#include "check/HelperSandbox.h"
#include "check/HelperSpawn.h"

extern char** environ;

namespace
{
// A server is up within milliseconds, the sanitizer build's within a second or two; one that takes
// longer is stuck, and the helpers are spawned instead.
constexpr std::chrono::milliseconds kStartBound{10000};
} // namespace

ForkServer::ForkServer(const std::string& program, std::chrono::milliseconds bound)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    m_channel = ends[0];
    try {
        m_pid = helperspawn::spawn(program, {"--fork-server"}, ends[1]);
    } catch (...) {
        ::close(ends[1]);
        ::close(m_channel);
        throw;
    }
    // The server's alone from here: a program that ends without a word ends the wait below at once.
    ::close(ends[1]);
    std::string ready;
    int fd = -1;
    if (!read(ready, fd, bound) || fd >= 0 ||
        ready != std::string(forkwire::kReady) + static_cast<char>(forkwire::kVersion)) {
        if (fd >= 0)
            ::close(fd);
        end();
        throw std::runtime_error("no fork server");
    }
}

ForkServer::~ForkServer()
{
    end();
}

void ForkServer::end() noexcept
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_channel >= 0)
        ::close(m_channel);
    m_channel = -1;
}

bool ForkServer::running() noexcept
{
    if (m_pid <= 0 || m_broken)
        return false;
    const pid_t done = ::waitpid(m_pid, nullptr, WNOHANG);
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
        m_pid = -1;
        return false;
    }
    return true;
}

bool ForkServer::read(std::string& packet, int& fd, std::chrono::milliseconds bound) noexcept
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        pollfd wait{m_channel, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        return forkwire::receive(m_channel, packet, fd);
    }
}

std::optional<ForkServer::Child> ForkServer::fork(int channel, std::chrono::milliseconds bound) noexcept
{
    if (!running())
        return std::nullopt;
    std::string answer;
    int pidfd = -1;
    if (!forkwire::send(m_channel, std::string_view(&forkwire::kFork, 1), channel) ||
        !read(answer, pidfd, bound)) {
        m_broken = true;
        return std::nullopt;
    }
    if (answer.size() == 5 && answer[0] == forkwire::kForked && pidfd >= 0) {
        const auto pid = static_cast<pid_t>(forkwire::numberAt(answer, 1));
        if (pid > 0)
            return Child{pid, pidfd};
    }
    if (pidfd >= 0)
        ::close(pidfd);
    // The server could not fork this time ('E'), or said what it should not: it is not asked again.
    m_broken = answer.size() != 5 || answer[0] != forkwire::kFailed;
    return std::nullopt;
}

namespace forkservers
{
namespace
{
struct Servers
{
    bool enabled = true;
    // By program and the environment its children get, which the server's start fixed.
    std::map<std::string, std::unique_ptr<ForkServer>> running;
    // Those that did not start as fork servers: their helpers are spawned.
    std::map<std::string, bool> unable;
};

Servers& servers()
{
    static Servers all;
    return all;
}

std::string keyOf(const std::string& program)
{
    std::string key = program;
    for (const std::string& variable : helpersandbox::environmentFor(environ))
        key += '\0' + variable;
    return key;
}
} // namespace

ForkServer* serverFor(const std::string& program) noexcept
{
    Servers& all = servers();
    if (!all.enabled)
        return nullptr;
    try {
        const std::string key = keyOf(program);
        if (all.unable.count(key))
            return nullptr;
        std::unique_ptr<ForkServer>& server = all.running[key];
        if (server && server->running())
            return server.get();
        server.reset();
        try {
            server = std::make_unique<ForkServer>(program, kStartBound);
        } catch (const std::exception&) {
            all.unable[key] = true;
            all.running.erase(key);
            return nullptr;
        }
        return server.get();
    } catch (...) {
        return nullptr;
    }
}

void endAll() noexcept
{
    servers().running.clear();
}

bool enabled() noexcept
{
    return servers().enabled;
}

void setEnabled(bool enabled) noexcept
{
    servers().enabled = enabled;
    if (!enabled)
        endAll();
}
} // namespace forkservers
