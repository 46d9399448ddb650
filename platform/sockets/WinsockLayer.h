#pragma once

// What the files of the WinSock layer share: the socket records, the layer's state, the last error
// and the relay that carries notifications and finished lookups to the GUI thread. Only those files
// include this header.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <QEvent>
#include <QObject>
#include <QSocketNotifier>

#include "platform/sockets/Winsock.h"

namespace winsock::detail
{
// Set the calling thread's last error and return the failure value of the call.
int fail(int error);
SOCKET failSocket(int error);

inline constexpr SOCKET kMaxHandle = 65534; // 65535 stands for "no socket" above this layer

struct SocketRecord
{
    enum class State
    {
        Fresh,      // never connected
        Connecting, // connect under way
        Connected,  // FD_CONNECT without error has been sent
        Failed      // the connect failed; a new connect may be tried
    };

    ~SocketRecord();

    SOCKET handle = 0;
    std::uint64_t serial = 0; // tells a socket from an earlier one with the same handle
    int fd = -1;
    HWND window = 0;
    UINT message = 0;
    long events = 0;
    State state = State::Fresh;
    bool readArmed = true;    // FD_READ may be sent; recv arms it again
    bool writeWanted = false; // FD_WRITE is due when the socket can take data
    bool closeSent = false;   // FD_CLOSE is sent once
    // Options as set, so that a socket whose connect failed can be given a fresh descriptor.
    std::map<std::pair<int, int>, std::string> options;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    std::unique_ptr<tls::TlsSession> tls; // secure mode: handshake and records happen here
};

// State of the GUI thread. Never destroyed, so that nothing runs after the application has gone.
struct Layer
{
    int startups = 0;
    std::map<SOCKET, std::unique_ptr<SocketRecord>> sockets;
    SOCKET nextHandle = 1;
    std::uint64_t nextSerial = 1;
    std::uint64_t generation = 1; // the last WSACleanup drops lookups started before it
    HANDLE nextTask = 1;
    std::set<HANDLE> lookups;   // started and not yet delivered
    std::set<HANDLE> withdrawn; // withdrawn before delivery
};
Layer& layer();
SocketRecord* find(SOCKET s);

// Shared with the lookup threads.
struct Shared
{
    std::mutex lock;
    QObject* relay = nullptr;
    Resolver resolver;
};
Shared& shared();

// The GUI thread's receiver of queued notifications and finished lookups, made on first use (on the
// GUI thread); nullptr without an application object.
QObject* relay();

QEvent::Type lookupEventType();

// A lookup: filled in by its thread, then posted to the relay.
struct LookupEvent : QEvent
{
    LookupEvent() : QEvent(lookupEventType()) {}
    HANDLE task = 0;
    HWND window = 0;
    UINT message = 0;
    char* buffer = nullptr;
    int bufferLength = 0;
    std::uint64_t generation = 0;
    std::string name;
    ResolveResult result;
};

// Hands a finished lookup to its window, unless it was withdrawn or its window has gone.
void deliverLookup(const LookupEvent& lookup);

// Sets an option on a descriptor; returns a WinSock error number or 0.
int applyOption(int fd, int level, int optname, const char* optval, int optlen);
} // namespace winsock::detail
