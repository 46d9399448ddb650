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
std::uint16_t bindLoopback(int fd)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    return ntohs(sa.sin_port);
}

// A socket listening on a fresh port of 127.0.0.1 with the given queue length.
int listenOnLoopback(int backlog, std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    port = bindLoopback(fd);
    if (::listen(fd, backlog) != 0)
        throw std::runtime_error("listen failed");
    return fd;
}

// True when a non-blocking connect to the port completes its handshake within the bound.
bool handshakeCompletes(int fd, std::uint16_t port, int boundMs)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

StalledListener::StalledListener()
{
    m_listener = listenOnLoopback(0, m_port);
    // Connect until one handshake does not complete: from then on the queue is full and stays so.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        m_fillers.push_back(fd);
        if (!handshakeCompletes(fd, m_port, 200))
            return;
    }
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
