#include "bench/HelperStart.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

#include "check/CheckProtocol.h"
#include "check/HelperProcess.h"
#include "platform/core/ScopeExit.h"

namespace
{
// The time on a processor of every thread of the process so far, up to this moment: the process's CPU
// clock counts the slice it is running in, which /proc's figures take only at the next switch.
double cpuSecondsOf(pid_t pid)
{
    clockid_t clock;
    timespec time{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &time) != 0)
        throw std::runtime_error("no processor clock of process " + std::to_string(pid));
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}
} // namespace

HelperStartTime timeHelperStart(const std::string& program, std::chrono::milliseconds bound,
                                bool untilConnect)
{
    // The server the helper connects to: it never greets, and the helper is killed once it is in.
    const int listener = untilConnect ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    const ScopeExit closeListener([listener] {
        if (listener >= 0)
            ::close(listener);
    });
    std::string server;
    if (untilConnect) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error(std::string("listener: ") + std::strerror(errno));
        server = "pop3://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + bound;
    // Killed and reaped when the measurement is over, whatever its outcome.
    HelperProcess helper(program);
    // As the program does, its Hello and the order go out at once; the helper answers with its Hello
    // once it has read them. Without a listener the order names no server, so that the helper, once it
    // has said Hello, has nowhere to connect to.
    checkprotocol::AccountOrder order;
    order.server = server;
    order.user = "start";
    order.password = "start";
    // The socket component's own deadlines (net/Psock.h), as the program sends them.
    order.connectTimeOut = 30000;
    order.readLnTimeOut = 120000;
    const std::string said =
        checkprotocol::encode(checkprotocol::ToHelper{checkprotocol::Hello{}}) + checkprotocol::encode(order);
    if (::send(helper.socket(), said.data(), said.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(said.size()))
        throw std::runtime_error(program + " ended before its Hello");
    checkprotocol::FrameReader reader;
    for (;;) {
        if (const std::optional<std::string> payload = reader.next()) {
            const auto read = std::chrono::steady_clock::now();
            const checkprotocol::FromHelper frame = checkprotocol::decodeFromHelper(*payload);
            const auto* hello = std::get_if<checkprotocol::Hello>(&frame);
            if (!hello)
                throw std::runtime_error(program + " sent another frame before its Hello");
            if (hello->version != checkprotocol::kVersion)
                throw std::runtime_error(program + " speaks version " + std::to_string(hello->version));
            HelperStartTime started{std::chrono::duration<double>(read - start).count(), 0,
                                    cpuSecondsOf(helper.pid())};
            if (untilConnect) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd wait{listener, POLLIN, 0};
                if (::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0)) + 1) != 1)
                    throw std::runtime_error(program + " did not connect within " +
                                             std::to_string(bound.count()) + " ms");
                const auto connected = std::chrono::steady_clock::now();
                const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0)
                    ::close(accepted);
                started.connectSeconds = std::chrono::duration<double>(connected - start).count();
                started.connectCpuSeconds = cpuSecondsOf(helper.pid());
            }
            return started;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error(program + " sent no Hello within " + std::to_string(bound.count()) +
                                     " ms");
        pollfd wait{helper.socket(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (ready <= 0)
            continue;
        char bytes[4096];
        const ssize_t n = ::read(helper.socket(), bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            throw std::runtime_error(program + " ended before its Hello");
        reader.append(std::string_view(bytes, static_cast<std::size_t>(n)));
    }
}
