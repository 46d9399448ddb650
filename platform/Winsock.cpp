/*
 * Emulates the WinSock 1.1 socket interface over POSIX TCP descriptors for a program whose GUI
 * thread runs a Qt event loop. Each SOCKET handle maps to a SocketRecord in the Layer, which holds
 * the descriptor, the window selection and the connection state. watch() turns that state into
 * read and write QSocketNotifiers, and their callbacks onReadable and onWritable decide which FD_
 * event is due. Notifications and finished host lookups are posted to a single Relay, which checks
 * handle, serial and selection again before sending the window message, so stale ones are dropped.
 * Host lookups run on detached threads that share only the mutex-guarded Shared state, and
 * startTls puts a TLS session between a connected record and its descriptor.
 */
#include "platform/Winsock.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>

#include "platform/Application.h"
#include "platform/SocketPosix.h"
#include "platform/TlsSession.h"

namespace winsock
{
namespace
{
// Kept per thread, so a lookup thread cannot disturb the GUI thread's value; fail and failSocket
// set it and WSAGetLastError reads it.
thread_local int lastError = 0;

// Stores the error for WSAGetLastError and returns SOCKET_ERROR, so a call can end with return
// fail(...).
int fail(int error)
{
    lastError = error;
    return SOCKET_ERROR;
}

SOCKET failSocket(int error)
{
    lastError = error;
    return INVALID_SOCKET;
}

// Handles run from 1 to MaxHandle: nextHandle % MaxHandle + 1 turns 65534 back into 1, so 0 is
// never issued.
constexpr SOCKET MaxHandle = 65534; // 65535 stands for "no socket" above this layer

// One open socket: its descriptor, the window selection made by WSAAsyncSelect, the connect state
// and the flags that keep each FD_ event from repeating until it is due again.
struct SocketRecord
{
    enum class State
    {
        Fresh,      // never connected
        Connecting, // connect under way
        Connected,  // FD_CONNECT without error has been sent
        Failed      // the connect failed; a new connect may be tried
    };

    SOCKET handle = 0;
    std::uint64_t serial = 0; // tells a socket from an earlier one with the same handle
    int fd = -1;
    // Zero whenever no events are selected; WSAAsyncSelect stores 0 in that case, and notify and
    // watch both test it first.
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

    // The TLS session closes first, while the descriptor is still open. The notifiers go before
    // closeFd, so none is left watching a closed descriptor whose number may be reused.
    ~SocketRecord()
    {
        if (tls)
            tls->close(fd);
        readNotifier.reset();
        writeNotifier.reset();
        socketposix::closeFd(fd);
    }
};

// State of the GUI thread. Never destroyed, so that nothing runs after the application has gone.
struct Layer
{
    // Incremented by WSAStartup and decremented by WSACleanup; socket and WSAAsyncGetHostByName
    // refuse to work while it is zero.
    int startups = 0;
    std::map<SOCKET, std::unique_ptr<SocketRecord>> sockets;
    SOCKET nextHandle = 1;
    std::uint64_t nextSerial = 1;
    std::uint64_t generation = 1; // the last WSACleanup drops lookups started before it
    // Starts at 1, so the 0 that WSAAsyncGetHostByName returns on failure never names a task.
    HANDLE nextTask = 1;
    std::set<HANDLE> lookups;   // started and not yet delivered
    // A withdrawn task stays listed until its result arrives and Relay drops it, because its
    // thread may still be running.
    std::set<HANDLE> withdrawn; // withdrawn before delivery
};

Layer& layer()
{
    static Layer* state = new Layer;
    return *state;
}

class Relay;

// Shared with the lookup threads.
struct Shared
{
    std::mutex lock;
    Relay* relay = nullptr;
    Resolver resolver;
};

Shared& shared()
{
    static Shared* state = new Shared;
    return *state;
}

// Registered once on first call. The two types differ, so Relay::event can tell a socket
// notification from a lookup result.
QEvent::Type notifyEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type lookupEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Carries the serial along with the handle, so Relay can tell whether the record it finds is still
// the socket the event was made for.
struct NotifyEvent : QEvent
{
    NotifyEvent(SOCKET handle, std::uint64_t serial, long event, int error)
        : QEvent(notifyEventType()), handle(handle), serial(serial), event(event), error(error)
    {
    }
    SOCKET handle;
    std::uint64_t serial;
    long event;
    int error;
};

// Built on the GUI thread, filled in by a lookup thread and posted back to Relay. buffer is the
// caller's memory, and the host entry is written into it only on delivery.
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

// nullptr for a handle that is not open.
SocketRecord* find(SOCKET s)
{
    auto it = layer().sockets.find(s);
    return it == layer().sockets.end() ? nullptr : it->second.get();
}

// Writes a host entry into the caller's buffer; returns its size, or the size needed with WSAENOBUFS.
int writeHostEntry(const LookupEvent& e, int& error)
{
    // Layout: the HOSTENT header, a one-slot alias list holding only null, the address pointer
    // list ending in null, the 4-byte addresses, then the NUL-terminated name. With two addresses,
    // the name "a.b", 8-byte pointers and H = sizeof(HOSTENT): the list is at H+8, the addresses
    // at H+32, the name at H+40, and the size is H+44.
    const std::size_t count = e.result.addresses.size();
    const std::size_t pointers = sizeof(char*);
    const std::size_t headerEnd = sizeof(HOSTENT);
    const std::size_t aliasesAt = headerEnd;
    const std::size_t listAt = aliasesAt + pointers;
    const std::size_t addressesAt = listAt + pointers * (count + 1);
    const std::size_t nameAt = addressesAt + 4 * count;
    const std::size_t size = nameAt + e.name.size() + 1;
    // The size goes back in a WORD of the LPARAM, so anything above 0xFFFF cannot be reported. A
    // buffer that is too small gets WSAENOBUFS together with the size it would need, capped to fit
    // that WORD.
    if (size > static_cast<std::size_t>(e.bufferLength) || size > 0xFFFF) {
        error = WSAENOBUFS;
        return static_cast<int>(std::min<std::size_t>(size, 0xFFFF));
    }
    char* base = e.buffer;
    HOSTENT entry{};
    entry.h_name = base + nameAt;
    entry.h_aliases = reinterpret_cast<char**>(base + aliasesAt);
    entry.h_addrtype = AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = reinterpret_cast<char**>(base + listAt);
    // Copying with memcpy does not need the caller's buffer to be aligned for HOSTENT or for
    // pointers.
    std::memcpy(base, &entry, sizeof entry);
    char* const none = nullptr;
    std::memcpy(base + aliasesAt, &none, pointers);
    for (std::size_t i = 0; i < count; ++i) {
        char* address = base + addressesAt + 4 * i;
        std::memcpy(address, &e.result.addresses[i], 4);
        std::memcpy(base + listAt + pointers * i, &address, pointers);
    }
    std::memcpy(base + listAt + pointers * count, &none, pointers);
    std::memcpy(base + nameAt, e.name.c_str(), e.name.size() + 1);
    error = 0;
    return static_cast<int>(size);
}

// The GUI thread's receiver of queued notifications and finished lookups. Delivering through it
// instead of posting to the window lets a notification that is still queued when its socket is
// closed or deselected be dropped, and lets a lookup copy its result only when the window still
// exists.
class Relay : public QObject
{
public:
    // Its parent is the application object, so Qt deletes it together with the application.
    // relay() creates one only when an application exists.
    Relay() : QObject(QCoreApplication::instance()) {}
    ~Relay() override
    {
        // Clearing the pointer under the lock means a lookup thread that checks it while holding
        // the same lock never posts to a deleted Relay.
        std::lock_guard guard(shared().lock);
        if (shared().relay == this)
            shared().relay = nullptr;
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == notifyEventType()) {
            const auto& n = *static_cast<NotifyEvent*>(e);
            SocketRecord* r = find(n.handle);
            // Dropped when the socket is closed, when its handle now belongs to a newer socket
            // (the serial differs), when it has been deselected, or when this event is no longer
            // selected.
            if (!r || r->serial != n.serial || !r->window || !(r->events & n.event))
                return true;
            // Copied before the send, because SendMessageA runs the window's handler
            // synchronously, and that handler may close the socket and destroy the record.
            const HWND window = r->window;
            const UINT message = r->message;
            guarded([&] {
                SendMessageA(window, message, n.handle,
                             MAKELPARAM(static_cast<WORD>(n.event), static_cast<WORD>(n.error)));
            });
            return true;
        }
        if (e->type() == lookupEventType()) {
            const auto& l = *static_cast<LookupEvent*>(e);
            // Every arriving lookup leaves the in-flight set. Its result is dropped when it was
            // cancelled, when a final WSACleanup came after it started (the generation differs),
            // or when its window is gone.
            layer().lookups.erase(l.task);
            if (layer().withdrawn.erase(l.task) || l.generation != layer().generation || !IsWindow(l.window))
                return true;
            // A failed lookup reports its own error with size 0. On success, writeHostEntry either
            // fills the buffer or changes the error to WSAENOBUFS and returns the size needed.
            int error = l.result.error;
            int size = 0;
            if (error == 0)
                size = writeHostEntry(l, error);
            guarded([&] {
                // As with WinSock, wParam is the task handle, the low word of lParam is the buffer
                // size and the high word is the error.
                SendMessageA(l.window, l.message, l.task,
                             MAKELPARAM(static_cast<WORD>(size), static_cast<WORD>(error)));
            });
            return true;
        }
        return QObject::event(e);
    }
};

// Created on first use and shared by both event kinds. Without a QCoreApplication it returns
// nullptr, and notify then drops the notification.
Relay* relay()
{
    std::lock_guard guard(shared().lock);
    if (!shared().relay && QCoreApplication::instance())
        shared().relay = new Relay; // owned by the application object
    return shared().relay;
}

// Posting rather than sending delivers the message from the event loop after the current call has
// returned. For example, connect returns WSAEWOULDBLOCK before the window sees FD_CONNECT.
void notify(SocketRecord& r, long event, int error)
{
    if (!r.window || !(r.events & event))
        return;
    if (Relay* target = relay())
        QCoreApplication::postEvent(target, new NotifyEvent(r.handle, r.serial, event, error));
}

void onReadable(SOCKET handle, std::uint64_t serial);
void onWritable(SOCKET handle, std::uint64_t serial);

// Derives the wanted notifiers from the record's state. While connecting, write readiness shows
// that the connect has ended. Once connected, reads are watched while FD_READ is armed and no
// FD_CLOSE has been sent, and writes only while FD_WRITE is owed. Fresh and Failed records watch
// nothing. Notifiers are created lazily and are later only enabled or disabled.
void watch(SocketRecord& r)
{
    bool wantRead = false;
    bool wantWrite = false;
    if (r.window && r.events) {
        if (r.state == SocketRecord::State::Connecting) {
            wantWrite = true;
        } else if (r.state == SocketRecord::State::Connected) {
            // FD_CLOSE is found through read readiness too, so selecting FD_CLOSE alone is enough
            // to watch reads.
            wantRead = r.readArmed && !r.closeSent && (r.events & (FD_READ | FD_CLOSE));
            wantWrite = r.writeWanted && (r.events & FD_WRITE);
            // A running handshake or pending encrypted output needs the descriptor watched
            // whatever the window selected.
            if (r.tls && r.tls->handshaking())
                wantRead = true;
            if (r.tls && r.tls->hasOutput())
                wantWrite = true;
        }
    }
    if (wantRead && !r.readNotifier) {
        r.readNotifier = std::make_unique<QSocketNotifier>(r.fd, QSocketNotifier::Read);
        const SOCKET handle = r.handle;
        const std::uint64_t serial = r.serial;
        // The lambda holds the handle and serial, not the record. A callback that arrives after
        // the socket is closed or replaced finds nothing through findLive and does nothing.
        QObject::connect(r.readNotifier.get(), &QSocketNotifier::activated,
                         [handle, serial] { guarded([&] { onReadable(handle, serial); }); });
    }
    if (wantWrite && !r.writeNotifier) {
        r.writeNotifier = std::make_unique<QSocketNotifier>(r.fd, QSocketNotifier::Write);
        const SOCKET handle = r.handle;
        const std::uint64_t serial = r.serial;
        QObject::connect(r.writeNotifier.get(), &QSocketNotifier::activated,
                         [handle, serial] { guarded([&] { onWritable(handle, serial); }); });
    }
    if (r.readNotifier)
        r.readNotifier->setEnabled(wantRead);
    if (r.writeNotifier)
        r.writeNotifier->setEnabled(wantWrite);
}

SocketRecord* findLive(SOCKET handle, std::uint64_t serial)
{
    SocketRecord* r = find(handle);
    return r && r->serial == serial ? r : nullptr;
}

void onSecureReady(SocketRecord& r);

// Read readiness before the handshake ends drives the handshake. After it ends, the descriptor or
// session says what is waiting. Data disarms FD_READ until the next recv, so one FD_READ goes out
// per recv, as in WinSock. Closed and Failed set closeSent, which ends all read watching for this
// connection.
void onReadable(SOCKET handle, std::uint64_t serial)
{
    SocketRecord* r = findLive(handle, serial);
    if (!r || r->state != SocketRecord::State::Connected || r->closeSent)
        return;
    if (r->tls && r->tls->handshaking()) {
        onSecureReady(*r);
        watch(*r);
        return;
    }
    int error = 0;
    switch (r->tls ? r->tls->poll(r->fd, error) : socketposix::peek(r->fd, error)) {
    case socketposix::Readable::Data:
        r->readArmed = false;
        notify(*r, FD_READ, 0);
        break;
    case socketposix::Readable::Closed:
        r->closeSent = true;
        notify(*r, FD_CLOSE, 0);
        break;
    case socketposix::Readable::Failed:
        r->closeSent = true;
        notify(*r, FD_CLOSE, error);
        break;
    case socketposix::Readable::Nothing:
        break;
    }
    watch(*r);
}

// Also serves a reconnect after a failure, which is why readArmed and closeSent are reset.
// FD_WRITE follows FD_CONNECT because a new connection can take data at once.
void connectionMade(SocketRecord& r)
{
    r.state = SocketRecord::State::Connected;
    r.readArmed = true;
    r.closeSent = false;
    notify(r, FD_CONNECT, 0);
    notify(r, FD_WRITE, 0);
}

// Write readiness has three meanings: the end of a pending connect, room to flush queued TLS
// output, or room for data the application was refused before.
void onWritable(SOCKET handle, std::uint64_t serial)
{
    SocketRecord* r = findLive(handle, serial);
    if (!r)
        return;
    if (r->state == SocketRecord::State::Connecting) {
        const int error = socketposix::connectResult(r->fd);
        if (error == 0) {
            connectionMade(*r);
        } else if (error == WSAECONNRESET) {
            // Only an established connection can be reset (a refused handshake gives
            // WSAECONNREFUSED): the peer accepted and reset before this connect was looked at.
            // Reading the error cleared it from the socket, so the close carries it from here.
            connectionMade(*r);
            r->closeSent = true;
            notify(*r, FD_CLOSE, WSAECONNRESET);
        } else {
            // Failed rather than Fresh lets connect try again, and connect then gives the record a
            // fresh descriptor.
            r->state = SocketRecord::State::Failed;
            notify(*r, FD_CONNECT, error);
        }
    } else if (r->state == SocketRecord::State::Connected && r->tls && r->tls->hasOutput()) {
        // Flushing can move the handshake forward. Once the output has drained, an FD_WRITE the
        // application was waiting for can be sent.
        r->tls->flush(r->fd);
        if (r->tls->handshaking())
            onSecureReady(*r);
        else if (!r->tls->hasOutput() && r->writeWanted) {
            r->writeWanted = false;
            notify(*r, FD_WRITE, 0);
        }
    } else if (r->state == SocketRecord::State::Connected && r->writeWanted) {
        r->writeWanted = false;
        notify(*r, FD_WRITE, 0);
    }
    watch(*r);
}

// A handshake step, when bytes have come or room to send has opened. Its end is FD_SECURE; decrypted
// bytes that came with the last handshake message are announced as usual.
void onSecureReady(SocketRecord& r)
{
    switch (r.tls->handshake(r.fd)) {
    case tls::TlsSession::Progress::Pending:
        return;
    case tls::TlsSession::Progress::Failed:
        // Setting closeSent stops onReadable and watch from reading further on this connection.
        r.closeSent = true; // nothing more can be read from this connection
        notify(r, FD_SECURE, WSAECONNABORTED);
        return;
    case tls::TlsSession::Progress::Done:
        // Posted before onReadable runs, so the window receives FD_SECURE ahead of any FD_READ for
        // bytes that came with the last handshake message.
        notify(r, FD_SECURE, 0);
        r.readArmed = true;
        onReadable(r.handle, r.serial);
        return;
    }
}

// Errors of a connect that WinSock reports through FD_CONNECT rather than at once.
bool reportedLater(int error)
{
    switch (error) {
    case WSAECONNREFUSED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAETIMEDOUT:
    case WSAECONNRESET:
    case WSAEHOSTDOWN:
        return true;
    default:
        return false;
    }
}
} // namespace

// Returns the error itself instead of setting the last error, as WinSock's WSAStartup does. Only a
// major version of 0 is refused: a request for 0x0202 is accepted and answered with 0x0101. Each
// successful call needs its own WSACleanup.
int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (!data)
        return WSAEFAULT;
    if ((versionRequested & 0xFF) == 0)
        return WSAVERNOTSUPPORTED;
    ++layer().startups;
    *data = WSADATA{};
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    std::strncpy(data->szDescription, "Brevkig sockets on POSIX", WSADESCRIPTION_LEN);
    std::strncpy(data->szSystemStatus, "Running", WSASYS_STATUS_LEN);
    // Equal to the handle range, which is also the limit that socket enforces.
    data->iMaxSockets = static_cast<u_short>(MaxHandle);
    data->iMaxUdpDg = 0; // no datagram sockets
    return 0;
}

// Only the call that brings the count to zero tears down. Destroying the records closes every
// descriptor and TLS session. Pending lookups are marked withdrawn and the generation is advanced,
// so their results are dropped when they arrive.
int WSACleanup()
{
    Layer& l = layer();
    if (l.startups == 0)
        return fail(WSANOTINITIALISED);
    if (--l.startups == 0) {
        l.sockets.clear();
        l.withdrawn.insert(l.lookups.begin(), l.lookups.end());
        l.lookups.clear();
        ++l.generation;
    }
    return 0;
}

int WSAGetLastError()
{
    return lastError;
}

// Only IPv4 stream sockets, with protocol 0 or TCP, are accepted.
SOCKET socket(int af, int type, int protocol)
{
    Layer& l = layer();
    if (l.startups == 0)
        return failSocket(WSANOTINITIALISED);
    if (af != AF_INET)
        return failSocket(WSAEAFNOSUPPORT);
    if (type != SOCK_STREAM)
        return failSocket(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IPPROTO_TCP)
        return failSocket(WSAEPROTONOSUPPORT);
    // With fewer than MaxHandle sockets open, the search below always finds a free handle and
    // terminates.
    if (l.sockets.size() >= MaxHandle)
        return failSocket(WSAEMFILE);
    relay(); // made here, on the GUI thread
    // Skips handles still in use. With 1 and 2 open and nextHandle at 1, the search stops at 3.
    while (l.sockets.count(l.nextHandle))
        l.nextHandle = l.nextHandle % MaxHandle + 1;
    auto record = std::make_unique<SocketRecord>();
    // On failure nothing is stored, and nextHandle stays at the free handle that was found.
    if (const int error = socketposix::openStream(record->fd); error != 0)
        return failSocket(error);
    record->handle = l.nextHandle;
    record->serial = l.nextSerial++;
    // Handles go round the whole range before one is used again.
    l.nextHandle = l.nextHandle % MaxHandle + 1;
    const SOCKET handle = record->handle;
    l.sockets.emplace(handle, std::move(record));
    return handle;
}

namespace
{
// Sets an option on a descriptor; returns a WinSock error number or 0.
int applyOption(int fd, int level, int optname, const char* optval, int optlen)
{
    int error = WSAENOPROTOOPT;
    int value = 0;
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        if (optlen < static_cast<int>(sizeof(LINGER)))
            return WSAEFAULT;
        LINGER linger{};
        std::memcpy(&linger, optval, sizeof linger);
        error = socketposix::setLinger(fd, linger.l_onoff != 0, linger.l_linger);
    } else if (level == SOL_SOCKET && optname == SO_KEEPALIVE) {
        if (optlen < static_cast<int>(sizeof value))
            return WSAEFAULT;
        std::memcpy(&value, optval, sizeof value);
        error = socketposix::setKeepAlive(fd, value != 0);
    } else if (level == IPPROTO_TCP &&
               (optname == TCP_KEEPIDLE || optname == TCP_KEEPINTVL || optname == TCP_KEEPCNT)) {
        if (optlen < static_cast<int>(sizeof value))
            return WSAEFAULT;
        std::memcpy(&value, optval, sizeof value);
        const auto which = optname == TCP_KEEPIDLE    ? socketposix::KeepAliveSetting::Idle
                           : optname == TCP_KEEPINTVL ? socketposix::KeepAliveSetting::Interval
                                                      : socketposix::KeepAliveSetting::Count;
        error = socketposix::setKeepAliveSetting(fd, which, value);
    }
    return error;
}
} // namespace

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen)
{
    SocketRecord* r = find(s);
    if (!r)
        return fail(WSAENOTSOCK);
    if (!optval)
        return fail(WSAEFAULT);
    if (const int error = applyOption(r->fd, level, optname, optval, optlen); error != 0)
        return fail(error);
    // Stored only after the option was applied, so connect can replay it on a fresh descriptor.
    // Every option applyOption accepts requires optlen to be at least its size, so the length is
    // positive here.
    r->options[{level, optname}] = std::string(optval, static_cast<std::size_t>(optlen));
    return 0;
}

// SO_LINGER returns a LINGER and every other supported option returns an int. The option is
// queried before the buffer length is checked, and *optlen is set to the number of bytes written.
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
        if (const int error = socketposix::getLinger(r->fd, on, seconds); error != 0)
            return fail(error);
        // LINGER holds u_short fields, so both values are cast to fit them.
        const LINGER value{static_cast<u_short>(on ? 1 : 0), static_cast<u_short>(seconds)};
        std::memcpy(optval, &value, sizeof value);
        *optlen = sizeof value;
        return 0;
    }
    int value = 0;
    int error = WSAENOPROTOOPT;
    if (level == SOL_SOCKET && optname == SO_KEEPALIVE) {
        bool on = false;
        error = socketposix::getKeepAlive(r->fd, on);
        value = on ? 1 : 0;
    } else if (level == IPPROTO_TCP &&
               (optname == TCP_KEEPIDLE || optname == TCP_KEEPINTVL || optname == TCP_KEEPCNT)) {
        const auto which = optname == TCP_KEEPIDLE    ? socketposix::KeepAliveSetting::Idle
                           : optname == TCP_KEEPINTVL ? socketposix::KeepAliveSetting::Interval
                                                      : socketposix::KeepAliveSetting::Count;
        error = socketposix::getKeepAliveSetting(r->fd, which, value);
    }
    if (error != 0)
        return fail(error);
    if (*optlen < static_cast<int>(sizeof value))
        return fail(WSAEFAULT);
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
}

// A new call replaces the previous selection. Events of 0 deselects: window becomes 0, watch
// disables the notifiers and Relay drops anything still queued. On a connected socket, both
// FD_READ and FD_WRITE are armed again, so the next readiness is reported under the new selection.
int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events)
{
    SocketRecord* r = find(s);
    if (!r)
        return fail(WSAENOTSOCK);
    if (events != 0 && !IsWindow(window))
        return fail(WSAEINVAL);
    r->window = events != 0 ? window : 0;
    r->message = msg;
    r->events = events;
    if (events != 0 && r->state == SocketRecord::State::Connected) {
        // A fresh selection reports what holds now: data waiting, room to send.
        r->readArmed = true;
        r->writeWanted = true;
    }
    watch(*r);
    return 0;
}

// Returns a task handle, or 0 with the last error set. The result arrives later as a window
// message through Relay, and the host entry is written into buffer only if the task is still
// wanted at that moment.
HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buffer, int bufferLength)
{
    Layer& l = layer();
    if (l.startups == 0) {
        fail(WSANOTINITIALISED);
        return 0;
    }
    if (!name || !buffer || bufferLength <= 0) {
        fail(WSAEFAULT);
        return 0;
    }
    // Makes sure Relay exists before the thread starts, since the thread can only post to one that
    // exists.
    relay();
    auto request = std::make_unique<LookupEvent>();
    request->task = l.nextTask++;
    request->window = window;
    request->message = msg;
    request->buffer = buffer;
    request->bufferLength = bufferLength;
    request->generation = l.generation;
    request->name = name;
    // Copied under the lock, so a setResolver call made later does not change this lookup.
    Resolver resolver;
    {
        std::lock_guard guard(shared().lock);
        resolver = shared().resolver;
    }
    const HANDLE task = request->task;
    l.lookups.insert(task);
    // The thread owns the request. An exception from the resolver becomes WSANO_RECOVERY, and a
    // successful lookup that returns no addresses becomes WSANO_DATA.
    std::thread([request = std::move(request), resolver = std::move(resolver)]() mutable {
        try {
            if (resolver) {
                request->result = resolver(request->name);
            } else {
                std::vector<std::uint32_t> addresses;
                request->result.error = socketposix::resolveIPv4(request->name, addresses);
                request->result.addresses.assign(addresses.begin(), addresses.end());
            }
        } catch (...) {
            request->result = ResolveResult{WSANO_RECOVERY, {}};
        }
        if (request->result.error == 0 && request->result.addresses.empty())
            request->result.error = WSANO_DATA;
        // Posting under the lock keeps Relay's destructor from running between the check and the
        // post.
        std::lock_guard guard(shared().lock);
        if (shared().relay)
            QCoreApplication::postEvent(shared().relay, request.release());
    }).detach();
    return task;
}

// Works only on tasks not yet delivered. Cancelling an unknown task, one already delivered or one
// already cancelled gives WSAEINVAL. Moving the task to withdrawn makes Relay drop its result.
int WSACancelAsyncRequest(HANDLE task)
{
    Layer& l = layer();
    if (!l.lookups.erase(task))
        return fail(WSAEINVAL);
    l.withdrawn.insert(task);
    return 0;
}

u_long inet_addr(const char* text)
{
    return socketposix::parseDotted(text);
}

// Every accepted attempt returns SOCKET_ERROR with WSAEWOULDBLOCK, as on a non-blocking WinSock
// socket, and the outcome follows in FD_CONNECT. The address is checked before the state.
int connect(SOCKET s, const SOCKADDR* name, int nameLength)
{
    SocketRecord* r = find(s);
    if (!r)
        return fail(WSAENOTSOCK);
    if (!name || nameLength < static_cast<int>(sizeof(SOCKADDR_IN)))
        return fail(WSAEFAULT);
    SOCKADDR_IN address{};
    std::memcpy(&address, name, sizeof address);
    if (address.sin_family != AF_INET)
        return fail(WSAEAFNOSUPPORT);
    if (r->state == SocketRecord::State::Connecting)
        return fail(WSAEALREADY);
    if (r->state == SocketRecord::State::Connected)
        return fail(WSAEISCONN);
    if (r->state == SocketRecord::State::Failed) {
        // A socket whose connect failed may connect again; POSIX does not promise that of the same
        // descriptor, so it gets a fresh one with the same options.
        int fd = -1;
        if (const int error = socketposix::openStream(fd); error != 0)
            return fail(error);
        // Errors from the replay are ignored. The old notifiers are bound to the old descriptor,
        // so they go, and watch creates new ones.
        for (const auto& [key, bytes] : r->options)
            applyOption(fd, key.first, key.second, bytes.data(), static_cast<int>(bytes.size()));
        r->readNotifier.reset();
        r->writeNotifier.reset();
        socketposix::closeFd(r->fd);
        r->fd = fd;
    }
    bool inProgress = false;
    const int error = socketposix::startConnect(r->fd, address.sin_addr.S_addr, address.sin_port, inProgress);
    // An error that WinSock would report later still fails the attempt, but through FD_CONNECT.
    // With WSAECONNREFUSED at once, the state becomes Failed, FD_CONNECT is posted with the error
    // and the call returns WSAEWOULDBLOCK.
    if (error != 0 && !reportedLater(error))
        return fail(error);
    r->closeSent = false;
    r->writeWanted = false;
    if (error != 0) {
        r->state = SocketRecord::State::Failed;
        notify(*r, FD_CONNECT, error);
    } else if (inProgress) {
        r->state = SocketRecord::State::Connecting;
    } else {
        // A connect that completed at once posts FD_CONNECT and FD_WRITE straight away.
        connectionMade(*r);
    }
    watch(*r);
    return fail(WSAEWOULDBLOCK);
}

namespace
{
// The record of a connected socket that can move length bytes at buffer; nullptr, with the last
// error set, when there is none.
SocketRecord* connectedForTransfer(SOCKET s, const void* buffer, int length)
{
    SocketRecord* r = find(s);
    const int error = !r                                           ? WSAENOTSOCK
                      : r->state != SocketRecord::State::Connected ? WSAENOTCONN
                      : (!buffer && length > 0)                    ? WSAEFAULT
                                                                   : 0;
    if (error != 0) {
        fail(error);
        return nullptr;
    }
    return r;
}
} // namespace

// Flags are ignored, and a partial send returns the count sent. WSAEWOULDBLOCK marks FD_WRITE as
// owed, so the window hears when there is room again.
int send(SOCKET s, const char* buffer, int length, int)
{
    SocketRecord* r = connectedForTransfer(s, buffer, length);
    if (!r)
        return SOCKET_ERROR;
    int sent = 0;
    const int error = r->tls ? r->tls->write(r->fd, buffer, length, sent)
                             : socketposix::sendBytes(r->fd, buffer, length, sent);
    if (error == WSAEWOULDBLOCK) {
        r->writeWanted = true;
        watch(*r);
    }
    return error == 0 ? sent : fail(error);
}

// FD_READ is re-armed after every recv, including one that fails. With TLS, onReadable runs
// straight away, because decrypted bytes can wait inside the session and would not make the
// descriptor readable.
int recv(SOCKET s, char* buffer, int length, int)
{
    SocketRecord* r = connectedForTransfer(s, buffer, length);
    if (!r)
        return SOCKET_ERROR;
    int received = 0;
    const int error = r->tls ? r->tls->read(r->fd, buffer, length, received)
                             : socketposix::receiveBytes(r->fd, buffer, length, received);
    r->readArmed = true;
    // Decrypted bytes can wait inside the session while the descriptor has nothing more to read.
    if (r->tls && !r->tls->handshaking() && !r->closeSent)
        onReadable(r->handle, r->serial);
    else
        watch(*r);
    return error == 0 ? received : fail(error);
}

// Erasing destroys the record, whose destructor closes the session, the notifiers and the
// descriptor. Queued notifications for the handle then find no record and are dropped.
int closesocket(SOCKET s)
{
    auto it = layer().sockets.find(s);
    if (it == layer().sockets.end())
        return fail(WSAENOTSOCK);
    layer().sockets.erase(it);
    return 0;
}

// No socket here can listen, so for a known handle the call always fails with WSAEINVAL.
SOCKET accept(SOCKET s, SOCKADDR*, int*)
{
    if (!find(s))
        return failSocket(WSAENOTSOCK);
    return failSocket(WSAEINVAL);
}

// Allowed once per connected socket; a failure to create the session gives WSAENOBUFS. The outcome
// arrives as FD_SECURE, and 0 only means the handshake has started.
int startTls(SOCKET s, const std::string& name)
{
    SocketRecord* r = connectedForTransfer(s, nullptr, 0);
    if (!r)
        return SOCKET_ERROR;
    if (r->tls)
        return fail(WSAEISCONN);
    try {
        r->tls = std::make_unique<tls::TlsSession>(name);
    } catch (...) {
        return fail(WSAENOBUFS);
    }
    // Notifications of the plain-text phase that are still queued must not reach the secure one.
    r->serial = layer().nextSerial++;
    // The old notifiers' callbacks hold the old serial, so they are dropped. watch then creates
    // new ones bound to the new serial.
    r->readNotifier.reset();
    r->writeNotifier.reset();
    r->readArmed = true;
    onSecureReady(*r);
    watch(*r);
    return 0;
}

// Empty when the handle is unknown or has no TLS session.
std::string tlsFailure(SOCKET s)
{
    SocketRecord* r = find(s);
    return r && r->tls ? r->tls->failure() : std::string();
}

// Facts are given only after a handshake that has finished without failing.
bool tlsCertificate(SOCKET s, tls::CertificateFacts& facts)
{
    SocketRecord* r = find(s);
    if (!r || !r->tls || r->tls->handshaking() || r->tls->failed())
        return false;
    facts = r->tls->certificate();
    return true;
}

// Applies only to lookups started after this call, since each lookup copies the resolver when it
// starts.
void setResolver(Resolver resolver)
{
    std::lock_guard guard(shared().lock);
    shared().resolver = std::move(resolver);
}

int openSocketCount()
{
    return static_cast<int>(layer().sockets.size());
}

// Withdrawn tasks are counted too, because their threads may still be running.
int lookupsInFlight()
{
    return static_cast<int>(layer().lookups.size() + layer().withdrawn.size());
}
} // namespace winsock
