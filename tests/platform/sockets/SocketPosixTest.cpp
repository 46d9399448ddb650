// The POSIX sockets' errors as the WinSock numbers that the socket component's error table knows.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include "platform/sockets/SocketPosix.h"

// EAGAIN and EWOULDBLOCK may be the same number, and both must give 10035; 0 gives 0, no error.
TEST(SocketPosix, ErrnoBecomesTheWinsockNumber)
{
    const struct
    {
        int error;
        int expected;
    } cases[] = {
        {ECONNREFUSED, 10061}, {EAGAIN, 10035},     {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},
        {EALREADY, 10037},     {ENOTSOCK, 10038},   {EADDRINUSE, 10048},  {ENETUNREACH, 10051},
        {ECONNABORTED, 10053}, {ECONNRESET, 10054}, {ENOBUFS, 10055},     {EISCONN, 10056},
        {ENOTCONN, 10057},     {EPIPE, 10058},      {ETIMEDOUT, 10060},   {EHOSTUNREACH, 10065},
        {EMFILE, 10024},       {EINVAL, 10022},     {EINTR, 10004},       {0, 0},
    };
    for (const auto& c : cases) {
        // strerror puts the errno's name in a failure message, so the failing row can be found
        // without knowing its number.
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(socketposix::errorFromErrno(c.error), c.expected);
    }
}
