/*
 * Packs and unpacks the packets of the fork server's channel: numbers as four big-endian bytes,
 * and packets moved in one sendmsg or recvmsg call each, with at most one descriptor passed as
 * SCM_RIGHTS. Both calls retry only on EINTR. receive refuses a packet that is cut short, longer
 * than kMostPacket, or carries more than one descriptor, and closes every descriptor it does not
 * hand back.
 */
#include "check/ForkWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace forkwire
{
// Most significant byte first: 0x01020304 gives the bytes 1, 2, 3, 4, and each char cast keeps the
// low eight bits of its shift.
std::string number(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::uint32_t numberAt(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Bytes past the end are not read: with only 1, 2 left at `at`, the value is 0x0102, not
    // 0x01020000. The unsigned char cast keeps bytes above 0x7f from spreading their sign.
    for (std::size_t i = at; i < at + 4 && i < bytes.size(); ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

bool send(int socket, std::string_view packet, int fd) noexcept
{
    iovec part{const_cast<char*>(packet.data()), packet.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for one descriptor, attached only when fd is not -1, so a packet without one goes with
    // no control data.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A packet sent only in part counts as failed, as does any error but EINTR; MSG_NOSIGNAL
        // turns a gone peer into EPIPE rather than SIGPIPE.
        return n == static_cast<ssize_t>(packet.size());
    }
}

bool receive(int socket, std::string& packet, int& fd) noexcept
{
    fd = -1;
    // One byte more than kMostPacket, so that a packet too long shows as n above kMostPacket.
    char bytes[kMostPacket + 1];
    iovec part{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for two descriptors, so that one too many is still received, counted and closed below.
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = -1;
    do
        n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // A result of zero is the peer's end, so an empty packet is taken as the end too.
    if (n <= 0)
        return false;
    int descriptors = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof received);
            // The first descriptor is kept, and any further one is closed at once.
            if (descriptors++ == 0)
                fd = received;
            else
                ::close(received);
        }
    }
    const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 &&
                       static_cast<std::size_t>(n) <= kMostPacket && descriptors <= 1;
    if (!whole) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    }
    packet.assign(bytes, static_cast<std::size_t>(n));
    return true;
}
} // namespace forkwire
