#include "tests/support/common/LoopbackPorts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Binds to the address (network byte order) and port (0: a fresh one); returns the port.
std::uint16_t bindLoopback(int fd, in_addr_t address = htonl(INADDR_LOOPBACK), std::uint16_t port = 0)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    // A given port may still hold the connections of an earlier test in TIME_WAIT.
    const int yes = 1;
    if (port != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
}

// A socket listening on the address and port (0: a fresh one, returned in `port`) with the given queue
// length.
int listenOnLoopback(int backlog, std::uint16_t& port, in_addr_t address = htonl(INADDR_LOOPBACK))
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    port = bindLoopback(fd, address, port);
    if (::listen(fd, backlog) != 0)
        throw std::runtime_error("listen failed");
    return fd;
}

// True when a non-blocking connect to the port completes its handshake within the bound.
bool handshakeCompletes(int fd, in_addr_t address, std::uint16_t port, int boundMs)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        return true;
    if (errno != EINPROGRESS)
        throw std::runtime_error("connect to the stalled listener failed");
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, boundMs) == 1;
}
} // namespace

RefusingPort::RefusingPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket failed");
    m_port = bindLoopback(m_fd);
}

RefusingPort::~RefusingPort()
{
    ::close(m_fd);
}

StalledListener::StalledListener() : StalledListener("127.0.0.1", 0)
{
}

StalledListener::StalledListener(const std::string& address, std::uint16_t port) : m_port(port)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || (ntohl(parsed.s_addr) >> 24) != 127)
        throw std::runtime_error("a stalled listener listens on a loopback address only: " + address);
    m_listener = listenOnLoopback(0, m_port, parsed.s_addr);
    // Connect until one handshake does not complete: from then on the queue is full and stays so.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_fillers.push_back(fd);
        if (!handshakeCompletes(fd, parsed.s_addr, m_port, 200))
            return;
    }
    for (int fd : m_fillers)
        ::close(fd);
    ::close(m_listener);
    throw std::runtime_error("the listener's queue does not fill");
}

StalledListener::~StalledListener()
{
    for (int fd : m_fillers)
        ::close(fd);
    ::close(m_listener);
}

ResettingListener::ResettingListener()
{
    m_listener = listenOnLoopback(4, m_port);
}

ResettingListener::~ResettingListener()
{
    ::close(m_listener);
}

bool ResettingListener::resetAccepted()
{
    pollfd p{m_listener, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        return false;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
    return true;
}
