#pragma once

// The Windows Sockets 1.1 calls that the socket layer is written against, over non-blocking POSIX
// sockets watched by the GUI thread's event loop. Call everything on the GUI thread.
//
// The names clash with the POSIX ones, so they live in namespace winsock; a file that includes this
// header must not include the system's socket headers as well.
//
// Notifications follow the rules of asynchronous select: FD_CONNECT once when a connect ends (its
// error in the high word), FD_WRITE once after the connection is made and again only after a send
// failed with WSAEWOULDBLOCK, FD_READ when data is waiting and again only after the next recv,
// FD_CLOSE once when the peer has closed or reset. They are queued on the event loop and reach the
// window procedure only when messages are processed. A notification still queued when its socket is
// closed, or deselected with WSAAsyncSelect(s, w, 0, 0), is dropped.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Windows.h"
#include "platform/sockets/TlsSession.h"
#include "platform/sockets/WinsockErrors.h"

namespace winsock
{
using SOCKET = std::uintptr_t;
using HANDLE = std::uintptr_t;
using u_short = std::uint16_t;
using u_long = std::uint32_t;

inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_INET = 2;
inline constexpr int SOCK_STREAM = 1;
inline constexpr int IPPROTO_TCP = 6;
inline constexpr u_long INADDR_NONE = 0xFFFFFFFF;

// Option levels and names carry their WinSock values; setsockopt translates them.
inline constexpr int SOL_SOCKET = 0xFFFF;
inline constexpr int SO_KEEPALIVE = 0x0008;
inline constexpr int SO_LINGER = 0x0080;
inline constexpr int TCP_KEEPIDLE = 3;
inline constexpr int TCP_KEEPCNT = 16;
inline constexpr int TCP_KEEPINTVL = 17;

inline constexpr long FD_READ = 1;
inline constexpr long FD_WRITE = 2;
inline constexpr long FD_OOB = 4;
inline constexpr long FD_ACCEPT = 8;
inline constexpr long FD_CONNECT = 16;
inline constexpr long FD_CLOSE = 32;
// Our own: the end of a handshake that startTls began (its error, if any, in the high word).
inline constexpr long FD_SECURE = 0x1000;

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

// Plain records, as the C interface has them: value-initialise them ({}) to zero them.

struct WSADATA
{
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    u_short iMaxSockets;
    u_short iMaxUdpDg;
    char* lpVendorInfo;
};

struct IN_ADDR
{
    u_long S_addr; // network byte order
};

struct SOCKADDR
{
    u_short sa_family;
    char sa_data[14];
};

// The 16-byte IPv4 socket address: family, port (network order), address, 8 zero bytes.
struct SOCKADDR_IN
{
    std::int16_t sin_family;
    u_short sin_port;
    IN_ADDR sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16);

struct LINGER
{
    u_short l_onoff;
    u_short l_linger;
};

struct HOSTENT
{
    char* h_name;
    char** h_aliases;
    std::int16_t h_addrtype;
    std::int16_t h_length;
    char** h_addr_list; // ends with a null pointer; each entry h_length bytes in network order
};

int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();

// Handles are small numbers (1 to 65534), so that they fit the 16 bits the socket layer keeps.
SOCKET socket(int af, int type, int protocol);
// Understands SO_LINGER (a LINGER), SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT (an int,
// seconds or a count).
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// Reads back what setsockopt sets (SO_LINGER as a LINGER; the others as an int).
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
// Asks for the notifications in `events`, sent to `window` as `msg` (wParam the socket, lParam the
// event in the low word and the error in the high word); events 0 stops them.
int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events);
// Starts an IPv4 lookup off the GUI thread. When it ends, the host entry is copied into `buffer`
// and `window` gets `msg` (wParam the task handle, lParam the size of the entry in the low word and
// the error in the high word). A lookup whose window has gone by then writes into nothing.
// Returns the task handle, or 0 on failure.
HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buffer, int bufferLength);
// Withdraws a lookup that has not ended: it writes nothing and sends nothing.
int WSACancelAsyncRequest(HANDLE task);
u_long inet_addr(const char* text);
// AF_INET only: 1 when `text` is four decimal parts (no octal, hex or short forms) and `address` (an
// IN_ADDR) is filled, 0 when it is no such address, -1 (WSAEAFNOSUPPORT) for another family.
int inet_pton(int af, const char* text, void* address);
// Parenthesised so that a system macro of the same name cannot rewrite the declaration.
inline constexpr u_short(htons)(u_short v)
{
    return static_cast<u_short>(((v & 0xFF) << 8) | (v >> 8));
}
// A connect on these sockets always ends through FD_CONNECT: it fails with WSAEWOULDBLOCK while the
// connection is under way, and an error found at once (a refusal on loopback) comes as FD_CONNECT's
// error too.
int connect(SOCKET s, const SOCKADDR* name, int nameLength);
int send(SOCKET s, const char* buffer, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int closesocket(SOCKET s);
// No socket of this layer listens, so this fails with WSAEINVAL; it is here for the component's
// accepting operation, which nothing in the system uses.
SOCKET accept(SOCKET s, SOCKADDR* address, int* addressLength);

// Secure mode, beyond WinSock 1.1. startTls begins a TLS handshake on a connected socket, with the
// certificate to be checked against `name` (a host name, also sent as SNI, or a dotted IPv4 address).
// Its end comes as FD_SECURE: error 0 when the handshake is complete (the certificate may still have
// failed its check: see tlsCertificate), WSAECONNABORTED when it failed (see tlsFailure). From then on
// send and recv carry decrypted bytes, and FD_READ, FD_WRITE and FD_CLOSE follow the usual rules for
// them. Notifications of the plain-text phase still queued when the handshake begins are dropped.
// Closing never waits for the peer's close_notify.
int startTls(SOCKET s, const std::string& name);
// Why the handshake failed (OpenSSL's reason, or what became of the connection).
std::string tlsFailure(SOCKET s);
// The peer's certificate and its check, once the handshake is complete; false before that.
bool tlsCertificate(SOCKET s, tls::CertificateFacts& facts);

// Test hooks.
struct ResolveResult
{
    int error = 0;                 // 0, or a WinSock error number such as WSAHOST_NOT_FOUND
    std::vector<u_long> addresses; // IPv4, network byte order
};
// Replaces the system resolver for every later lookup; an empty function puts getaddrinfo back. The
// resolver runs on a worker thread and may block (a lookup that hangs).
using Resolver = std::function<ResolveResult(const std::string& name)>;
void setResolver(Resolver resolver);
// Number of sockets open now.
int openSocketCount();
// Lookups started and not yet delivered, dropped or withdrawn.
int lookupsInFlight();
} // namespace winsock
