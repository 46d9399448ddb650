#include "helper/HelperChannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <system_error>

namespace
{
// Enough lines for a write to cost little against them, few enough that the list fills steadily.
constexpr std::size_t kMostQueued = 64 * 1024;
} // namespace

void HelperChannel::queue(const checkprotocol::FromHelper& message)
{
    m_queued += checkprotocol::encode(message);
    if (m_queued.size() >= kMostQueued)
        flush();
}

void HelperChannel::send(const checkprotocol::FromHelper& message)
{
    m_queued += checkprotocol::encode(message);
    flush();
}

void HelperChannel::flush()
{
    std::size_t sent = 0;
    while (sent < m_queued.size()) {
        // No SIGPIPE: a program that is gone ends the helper through the error, which unwinds.
        const ssize_t n = ::send(m_fd, m_queued.data() + sent, m_queued.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_queued.clear();
            throw std::system_error(errno, std::generic_category(), "send to the program");
        }
        sent += static_cast<std::size_t>(n);
    }
    m_queued.clear();
}

checkprotocol::ToHelper HelperChannel::receive()
{
    for (;;) {
        if (std::optional<std::string> payload = m_reader.next())
            return checkprotocol::decodeToHelper(*payload);
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            throw std::system_error(EPIPE, std::generic_category(), "the program closed the channel");
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), "receive from the program");
        m_reader.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}
