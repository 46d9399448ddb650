/*
 * Thin wrappers over POSIX IPv4 TCP sockets that report failure as a numeric code instead of
 * errno, with 0 meaning success. Each failing call passes errno through errorFromErrno, and
 * results come back through reference parameters. A socket made by openStream never blocks.
 * Connecting therefore takes two steps, startConnect and then connectResult once the socket is
 * writable, and sendBytes, receiveBytes and peek return at once.
 */
#include "platform/SocketPosix.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socketposix
{
// Several errnos share one code (EACCES and EPERM, EMFILE and ENFILE, ENOBUFS and ENOMEM, EPIPE
// and ESHUTDOWN). Any errno not listed falls back to 10022, the code EINVAL gets.
int errorFromErrno(int error)
{
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    case EAGAIN:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case EPIPE:
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        return 10022;
    }
}

namespace
{
int lastErrno()
{
    return errorFromErrno(errno);
}

int setInt(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : lastErrno();
}
int getInt(int fd, int level, int name, int& value)
{
    socklen_t length = sizeof value;
    return ::getsockopt(fd, level, name, &value, &length) == 0 ? 0 : lastErrno();
}
} // namespace

int openStream(int& fd)
{
    // The flags take effect in the socket call itself; on failure fd is -1, which closeFd skips.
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
    // On with 0 seconds makes close reset the connection at once instead of lingering.
    const linger value{on ? 1 : 0, seconds};
    return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : lastErrno();
}

int setKeepAlive(int fd, bool on)
{
    return setInt(fd, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

int setKeepAliveSetting(int fd, KeepAliveSetting which, int value)
{
    // Idle is the seconds of silence before the first probe, Interval the seconds between probes,
    // and Count the unanswered probes before the connection is dropped.
    switch (which) {
    case KeepAliveSetting::Idle:
        return setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, value);
    case KeepAliveSetting::Interval:
        return setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, value);
    case KeepAliveSetting::Count:
        return setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, value);
    }
    // Reached only for a value outside the enum; it gets the same code as ENOPROTOOPT.
    return 10042;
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

int getKeepAlive(int fd, bool& on)
{
    int value = 0;
    const int error = getInt(fd, SOL_SOCKET, SO_KEEPALIVE, value);
    // On failure value stays 0, so on reads false.
    on = value != 0;
    return error;
}

int getKeepAliveSetting(int fd, KeepAliveSetting which, int& value)
{
    switch (which) {
    case KeepAliveSetting::Idle:
        return getInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, value);
    case KeepAliveSetting::Interval:
        return getInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, value);
    case KeepAliveSetting::Count:
        return getInt(fd, IPPROTO_TCP, TCP_KEEPCNT, value);
    }
    return 10042;
}

int startConnect(int fd, std::uint32_t addressNet, std::uint16_t portNet, bool& inProgress)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Address and port are stored unchanged, so both must already be in network byte order, e.g.
    // port 80 passed as htons(80).
    sa.sin_port = portNet;
    sa.sin_addr.s_addr = addressNet;
    inProgress = false;
    // A non-blocking connect usually ends with EINPROGRESS, which counts as success so far.
    // inProgress tells the caller to wait and then ask connectResult.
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
    // SO_ERROR holds the pending connect's outcome and is cleared by reading it; 0 means the
    // connection is up.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return lastErrno();
    return errorFromErrno(error);
}

int sendBytes(int fd, const char* data, int length, int& sent)
{
    sent = 0;
    // MSG_NOSIGNAL turns writing to a closed peer into EPIPE, code 10058, instead of a SIGPIPE
    // that would end the process. A negative length is sent as 0 bytes.
    const ssize_t n = ::send(fd, data, static_cast<size_t>(std::max(length, 0)), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0)
        return lastErrno();
    sent = static_cast<int>(n);
    return 0;
}

int receiveBytes(int fd, char* data, int length, int& received)
{
    received = 0;
    // With a length above 0, a result of 0 with received 0 means the peer has closed its side.
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(std::max(length, 0)), MSG_DONTWAIT);
    if (n < 0)
        return lastErrno();
    received = static_cast<int>(n);
    return 0;
}

Readable peek(int fd, int& error)
{
    error = 0;
    char byte;
    // MSG_PEEK leaves the byte in the socket for the next receiveBytes.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return Readable::Data;
    if (n == 0)
        return Readable::Closed;
    // No data yet, or a signal interrupting the call, is not an error.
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
    // getaddrinfo reports failure in its result, not in errno; only EAI_SYSTEM leaves the cause in
    // errno.
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0) {
        switch (result) {
        case EAI_NONAME:
            return 11001; // WSAHOST_NOT_FOUND
        case EAI_AGAIN:
            return 11002; // WSATRY_AGAIN
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return 11004; // WSANO_DATA
        case EAI_SYSTEM:
            return lastErrno();
        default:
            return 11003; // WSANO_RECOVERY
        }
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr)
            continue;
        const auto address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        // The resolver may list one address more than once; each is kept once, in the order first
        // met.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    // An answer with no usable IPv4 address gives the same code as EAI_NODATA.
    return addresses.empty() ? 11004 : 0;
}

std::uint32_t parseDotted(const char* text)
{
    // A null pointer is parsed as empty text rather than dereferenced; the result is in network
    // byte order.
    return ::inet_addr(text ? text : "");
}
} // namespace socketposix
