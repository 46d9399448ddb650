// The WinSock socket options: linger, and keep-alive with its timing, passed on to the POSIX socket.
#include <cstring>
#include <optional>

#include "platform/sockets/SocketPosix.h"
#include "platform/sockets/WinsockLayer.h"

namespace winsock
{
using namespace detail;

namespace
{
// The one map from a WinSock level and name to the integer options of the layer below.
std::optional<socketposix::IntOption> intOption(int level, int optname)
{
    // SO_KEEPALIVE sits at SOL_SOCKET and the three timing options at IPPROTO_TCP; SO_LINGER is
    // not here because it takes a LINGER, not an int.
    if (level == SOL_SOCKET && optname == SO_KEEPALIVE)
        return socketposix::IntOption::KeepAlive;
    if (level != IPPROTO_TCP)
        return std::nullopt;
    switch (optname) {
    case TCP_KEEPIDLE:
        return socketposix::IntOption::KeepIdle;
    case TCP_KEEPINTVL:
        return socketposix::IntOption::KeepInterval;
    case TCP_KEEPCNT:
        return socketposix::IntOption::KeepCount;
    default:
        return std::nullopt;
    }
}
} // namespace

namespace detail
{
// Returns the error instead of setting it, so that setsockopt decides whether to fail.
int applyOption(int fd, int level, int optname, const char* optval, int optlen)
{
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        // LINGER is two u_short values, so optval must give at least 4 bytes; it is copied out
        // with memcpy because optval need not be aligned.
        if (optlen < static_cast<int>(sizeof(LINGER)))
            return WSAEFAULT;
        LINGER linger{};
        std::memcpy(&linger, optval, sizeof linger);
        return socketposix::setLinger(fd, linger.l_onoff != 0, linger.l_linger);
    }
    const auto option = intOption(level, optname);
    if (!option)
        return WSAENOPROTOOPT;
    int value = 0;
    if (optlen < static_cast<int>(sizeof value))
        return WSAEFAULT;
    std::memcpy(&value, optval, sizeof value);
    return socketposix::setIntOption(fd, *option, value);
}
} // namespace detail

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    SocketRecord* r = find(s);
    if (!r)
        return fail(WSAENOTSOCK);
    if (!optval)
        return fail(WSAEFAULT);
    if (const int error = applyOption(r->fd, level, optname, optval, optlen); error != 0)
        return fail(error);
    // Stored only after the option took effect, keyed by level and name so a later set replaces
    // it, and with the bytes exactly as given.
    r->options[{level, optname}] = std::string(optval, static_cast<std::size_t>(optlen));
    return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen)
{
    SocketRecord* r = find(s);
    if (!r)
        return fail(WSAENOTSOCK);
    if (!optval || !optlen)
        return fail(WSAEFAULT);
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        if (*optlen < static_cast<int>(sizeof(LINGER)))
            return fail(WSAEFAULT);
        bool on = false;
        int seconds = 0;
        // Read back from the descriptor, not from the stored options.
        if (const int error = socketposix::getLinger(r->fd, on, seconds); error != 0)
            return fail(error);
        const LINGER value{static_cast<u_short>(on ? 1 : 0), static_cast<u_short>(seconds)};
        std::memcpy(optval, &value, sizeof value);
        *optlen = sizeof value;
        return 0;
    }
    int value = 0;
    const auto option = intOption(level, optname);
    // An unknown level or name fails with WSAENOPROTOOPT before the buffer length is looked at.
    if (const int error = option ? socketposix::getIntOption(r->fd, *option, value) : WSAENOPROTOOPT;
        error != 0)
        return fail(error);
    // The descriptor is queried first, so a buffer under 4 bytes fails only after a successful
    // query.
    if (*optlen < static_cast<int>(sizeof value))
        return fail(WSAEFAULT);
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
}
} // namespace winsock
