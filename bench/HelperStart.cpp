#include "bench/HelperStart.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

#include "check/CheckProtocol.h"
#include "check/HelperProcess.h"

namespace
{
// The time on a processor of every thread of the process so far, in nanoseconds exactly.
double cpuSecondsOf(pid_t pid)
{
    double seconds = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long nanoseconds = 0;
        if (in >> nanoseconds)
            seconds += static_cast<double>(nanoseconds) / 1e9;
    }
    return seconds;
}
} // namespace

HelperStartTime timeHelperStart(const std::string& program, std::chrono::milliseconds bound)
{
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + bound;
    // Killed and reaped when the measurement is over, whatever its outcome.
    HelperProcess helper(program);
    // As the program does, its Hello and the order go out at once; the helper answers with its Hello
    // once it has read them. The order names no server, so that the helper, once it has said Hello,
    // has nowhere to connect to.
    checkprotocol::AccountOrder order;
    order.user = "start";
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
            return {std::chrono::duration<double>(read - start).count(), cpuSecondsOf(helper.pid())};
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
