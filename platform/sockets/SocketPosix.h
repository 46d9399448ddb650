#pragma once

// The POSIX socket calls under the WinSock layer, kept apart because the two sets of names clash.
// Every call reports failure as a WinSock error number (platform/WinsockErrors.h; 0 = none) and never
// raises.

#include <cstdint>
#include <string>
#include <vector>

namespace socketposix
{
// A non-blocking IPv4 TCP socket.
int openStream(int& fd);
void closeFd(int fd);

int setLinger(int fd, bool on, int seconds);
int getLinger(int fd, bool& on, int& seconds);
// The integer options the WinSock layer passes on: keep-alive on or off (0 or 1), and its timing
// (seconds idle before the first probe, seconds between probes, probes before the connection fails).
enum class IntOption
{
    KeepAlive,
    KeepIdle,
    KeepInterval,
    KeepCount
};
int setIntOption(int fd, IntOption which, int value);
int getIntOption(int fd, IntOption which, int& value);

// Starts a connect. `inProgress` tells that the result comes later (connectResult once writable).
int startConnect(int fd, std::uint32_t addressNet, std::uint16_t portNet, bool& inProgress);
int connectResult(int fd);

int sendBytes(int fd, const char* data, int length, int& sent);
int receiveBytes(int fd, char* data, int length, int& received);

enum class Readable
{
    Data,    // bytes are waiting
    Closed,  // the peer has closed and every byte has been read
    Nothing, // nothing after all
    Failed   // the connection failed (reset, timed out); the error is returned
};
Readable peek(int fd, int& error);

// IPv4 addresses of a name, network byte order, without duplicates, in the resolver's order.
int resolveIPv4(const std::string& name, std::vector<std::uint32_t>& addresses);
// Dotted-address parsing with the classic rules (a.b.c.d, a.b.c, a.b, a; octal and hex parts);
// 0xFFFFFFFF when the text is no address.
std::uint32_t parseDotted(const char* text);
// Strict IPv4 parsing (inet_pton): exactly four decimal parts; false when the text is no such address.
bool parseStrictIPv4(const char* text, std::uint32_t& address);

int errorFromErrno(int error);
} // namespace socketposix
