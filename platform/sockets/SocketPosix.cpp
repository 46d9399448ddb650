/*
 * Puts POSIX sockets behind Winsock-style calls. Each call returns 0 or a WSA error code
 * translated from errno or from getaddrinfo's codes, and hands its result back through reference
 * parameters. Sockets are IPv4 TCP and non-blocking from creation, so connect, send, receive and
 * peek return at once. A caller starts a connect, waits for the descriptor elsewhere, then reads
 * the outcome with connectResult. Addresses and ports cross in network byte order.
 */
#include "platform/sockets/SocketPosix.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sockets/WinsockErrors.h"

namespace socketposix
{
using namespace winsock;

// Several errno values share one WSA code (EMFILE with ENFILE, EPIPE with ESHUTDOWN); an errno
// with no listed case becomes WSAEINVAL.
int errorFromErrno(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAEBADF;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case EPIPE:
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETOOMANYREFS:
        return WSAETOOMANYREFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ELOOP:
        return WSAELOOP;
    case ENAMETOOLONG:
        return WSAENAMETOOLONG;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENOTEMPTY:
        return WSAENOTEMPTY;
    case EUSERS:
        return WSAEUSERS;
    case EDQUOT:
        return WSAEDQUOT;
    case ESTALE:
        return WSAESTALE;
    case EREMOTE:
        return WSAEREMOTE;
    default:
        return WSAEINVAL;
    }
}

namespace
{
int lastErrno()
{
    return errorFromErrno(errno);
}

struct OptionName
{
    int level;
    int name;
};

// The one map from the integer options to their POSIX level and name.
OptionName posixName(IntOption which)
{
    switch (which) {
    case IntOption::KeepIdle:
        return {IPPROTO_TCP, TCP_KEEPIDLE};
    case IntOption::KeepInterval:
        return {IPPROTO_TCP, TCP_KEEPINTVL};
    case IntOption::KeepCount:
        return {IPPROTO_TCP, TCP_KEEPCNT};
    // KeepAlive breaks out to the fallback after the switch, and a value outside the enum also
    // gets SO_KEEPALIVE.
    case IntOption::KeepAlive:
        break;
    }
    return {SOL_SOCKET, SO_KEEPALIVE};
}
} // namespace

int openStream(int& fd)
{
    // SOCK_NONBLOCK and SOCK_CLOEXEC take effect at creation, so the descriptor is closed in any
    // program started by exec.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? lastErrno() : 0;
}

void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int setLinger(int fd, bool on, int seconds)
{
    // l_linger counts only when on is set.
    const linger value{on ? 1 : 0, seconds};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : lastErrno();
}

int setIntOption(int fd, IntOption which, int value)
{
    const OptionName option = posixName(which);
    return ::setsockopt(fd, option.level, option.name, &value, sizeof value) == 0 ? 0 : lastErrno();
}

int getIntOption(int fd, IntOption which, int& value)
{
    const OptionName option = posixName(which);
    socklen_t length = sizeof value;
    return ::getsockopt(fd, option.level, option.name, &value, &length) == 0 ? 0 : lastErrno();
}

int getLinger(int fd, bool& on, int& seconds)
{
    linger value{};
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &length) != 0)
        return lastErrno();
    on = value.l_onoff != 0;
    seconds = value.l_linger;
    return 0;
}

int startConnect(int fd, std::uint32_t addressNet, std::uint16_t portNet, bool& inProgress)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = portNet;
    sa.sin_addr.s_addr = addressNet;
    inProgress = false;
    // A non-blocking connect rarely completes at once. EINPROGRESS is reported as success with
    // inProgress set, and connectResult gives the outcome later.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return 0;
    if (errno == EINPROGRESS) {
        inProgress = true;
        return 0;
    }
    return lastErrno();
}

int connectResult(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the connect's pending error; read once the descriptor is writable, 0 means
    // connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return lastErrno();
    return errorFromErrno(error);
}

int sendBytes(int fd, const char* data, int length, int& sent)
{
    sent = 0;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, returned as WSAESHUTDOWN, instead of
    // a SIGPIPE. A negative length sends nothing.
    const ssize_t n = ::send(fd, data, static_cast<size_t>(std::max(length, 0)), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
        return lastErrno();
    // sent may be less than length.
    sent = static_cast<int>(n);
    return 0;
}

int receiveBytes(int fd, char* data, int length, int& received)
{
    received = 0;
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(std::max(length, 0)), MSG_DONTWAIT);
    if (n < 0)
        return lastErrno();
    // received is 0 both when length is 0 and when the peer has closed.
    received = static_cast<int>(n);
    return 0;
}

Readable peek(int fd, int& error)
{
    error = 0;
    char byte;
    // MSG_PEEK leaves the byte in the socket, so a later receiveBytes still gets it.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return Readable::Data;
    if (n == 0)
        return Readable::Closed;
    // EAGAIN (no data yet) and EINTR are not failures; error stays 0.
    if (errno == EAGAIN || errno == EINTR)
        return Readable::Nothing;
    error = lastErrno();
    return Readable::Failed;
}

int resolveIPv4(const std::string& name, std::vector<std::uint32_t>& addresses)
{
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0) {
        // EAI_SYSTEM keeps its cause in errno. Codes not listed become WSANO_RECOVERY. EAI_NODATA
        // and EAI_ADDRFAMILY are matched only where the system defines them.
        switch (result) {
        case EAI_NONAME:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return WSANO_DATA;
        case EAI_SYSTEM:
            return lastErrno();
        default:
            return WSANO_RECOVERY;
        }
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr)
            continue;
        const auto address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        // getaddrinfo may list one address several times; each is kept once, in the order first
        // seen.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    // A name that resolved only to non-IPv4 entries ends with an empty list and WSANO_DATA.
    return addresses.empty() ? WSANO_DATA : 0;
}

std::uint32_t parseDotted(const char* text)
{
    // inet_addr also takes short forms such as "127.1". It returns INADDR_NONE on failure, which
    // equals the valid 255.255.255.255. A null text is read as an empty one.
    return ::inet_addr(text ? text : "");
}

bool parseStrictIPv4(const char* text, std::uint32_t& address)
{
    in_addr parsed{};
    // inet_pton accepts only four dotted decimal parts, so the short forms inet_addr allows fail
    // here; on failure address is left as it was.
    if (!text || ::inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}
} // namespace socketposix
