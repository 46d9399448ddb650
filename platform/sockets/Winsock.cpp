// The WinSock calls of a socket's life: startup, sockets, connect, send, recv and close, and the
// notifications of asynchronous select. The lookup and the options have files of their own.
#include "platform/sockets/Winsock.h"

#include <cstring>

#include <QCoreApplication>

#include "platform/core/Application.h"
#include "platform/sockets/SocketPosix.h"
#include "platform/sockets/TlsSession.h"
#include "platform/sockets/WinsockLayer.h"

namespace winsock
{
namespace
{
thread_local int lastError = 0;
} // namespace

namespace detail
{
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

SocketRecord::~SocketRecord()
{
    if (tls)
        tls->close(fd);
    readNotifier.reset();
    writeNotifier.reset();
    socketposix::closeFd(fd);
}

Layer& layer()
{
    static Layer* state = new Layer;
    return *state;
}

SocketRecord* find(SOCKET s)
{
    auto it = layer().sockets.find(s);
    return it == layer().sockets.end() ? nullptr : it->second.get();
}

Shared& shared()
{
    static Shared* state = new Shared;
    return *state;
}
} // namespace detail

using namespace detail;

namespace
{
QEvent::Type notifyEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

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

// The GUI thread's receiver of queued notifications and finished lookups. Delivering through it
// instead of posting to the window lets a notification that is still queued when its socket is
// closed or deselected be dropped, and lets a lookup copy its result only when the window still
// exists.
class Relay : public QObject
{
public:
    Relay() : QObject(QCoreApplication::instance()) {}
    ~Relay() override
    {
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
            if (!r || r->serial != n.serial || !r->window || !(r->events & n.event))
                return true;
            const HWND window = r->window;
            const UINT message = r->message;
            guarded([&] {
                SendMessageA(window, message, n.handle,
                             MAKELPARAM(static_cast<WORD>(n.event), static_cast<WORD>(n.error)));
            });
            return true;
        }
        if (e->type() == lookupEventType()) {
            deliverLookup(*static_cast<LookupEvent*>(e));
            return true;
        }
        return QObject::event(e);
    }
};
} // namespace

QObject* detail::relay()
{
    std::lock_guard guard(shared().lock);
    if (!shared().relay && QCoreApplication::instance())
        shared().relay = new Relay; // owned by the application object
    return shared().relay;
}

namespace
{
void notify(SocketRecord& r, long event, int error)
{
    if (!r.window || !(r.events & event))
        return;
    if (QObject* target = relay())
        QCoreApplication::postEvent(target, new NotifyEvent(r.handle, r.serial, event, error));
}

void onReadable(SOCKET handle, std::uint64_t serial);
void onWritable(SOCKET handle, std::uint64_t serial);

// A notifier of the socket's descriptor that hands its socket to `handler`, unless the socket has gone.
std::unique_ptr<QSocketNotifier> makeNotifier(const SocketRecord& r, QSocketNotifier::Type type,
                                              void (*handler)(SOCKET, std::uint64_t))
{
    auto notifier = std::make_unique<QSocketNotifier>(r.fd, type);
    const SOCKET handle = r.handle;
    const std::uint64_t serial = r.serial;
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [handler, handle, serial] { guarded([&] { handler(handle, serial); }); });
    return notifier;
}

void watch(SocketRecord& r)
{
    bool wantRead = false;
    bool wantWrite = false;
    if (r.window && r.events) {
        if (r.state == SocketRecord::State::Connecting) {
            wantWrite = true;
        } else if (r.state == SocketRecord::State::Connected) {
            wantRead = r.readArmed && !r.closeSent && (r.events & (FD_READ | FD_CLOSE));
            wantWrite = r.writeWanted && (r.events & FD_WRITE);
            if (r.tls && r.tls->handshaking())
                wantRead = true;
            if (r.tls && r.tls->hasOutput())
                wantWrite = true;
        }
    }
    if (wantRead && !r.readNotifier)
        r.readNotifier = makeNotifier(r, QSocketNotifier::Read, onReadable);
    if (wantWrite && !r.writeNotifier)
        r.writeNotifier = makeNotifier(r, QSocketNotifier::Write, onWritable);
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

void connectionMade(SocketRecord& r)
{
    r.state = SocketRecord::State::Connected;
    r.readArmed = true;
    r.closeSent = false;
    notify(r, FD_CONNECT, 0);
    notify(r, FD_WRITE, 0);
}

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
            r->state = SocketRecord::State::Failed;
            notify(*r, FD_CONNECT, error);
        }
    } else if (r->state == SocketRecord::State::Connected && r->tls && r->tls->hasOutput()) {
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
        r.closeSent = true; // nothing more can be read from this connection
        notify(r, FD_SECURE, WSAECONNABORTED);
        return;
    case tls::TlsSession::Progress::Done:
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
    data->iMaxSockets = static_cast<u_short>(kMaxHandle);
    data->iMaxUdpDg = 0; // no datagram sockets
    return 0;
}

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
    if (l.sockets.size() >= kMaxHandle)
        return failSocket(WSAEMFILE);
    relay(); // made here, on the GUI thread
    while (l.sockets.count(l.nextHandle))
        l.nextHandle = l.nextHandle % kMaxHandle + 1;
    auto record = std::make_unique<SocketRecord>();
    if (const int error = socketposix::openStream(record->fd); error != 0)
        return failSocket(error);
    record->handle = l.nextHandle;
    record->serial = l.nextSerial++;
    // Handles go round the whole range before one is used again.
    l.nextHandle = l.nextHandle % kMaxHandle + 1;
    const SOCKET handle = record->handle;
    l.sockets.emplace(handle, std::move(record));
    return handle;
}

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
        for (const auto& [key, bytes] : r->options)
            applyOption(fd, key.first, key.second, bytes.data(), static_cast<int>(bytes.size()));
        r->readNotifier.reset();
        r->writeNotifier.reset();
        socketposix::closeFd(r->fd);
        r->fd = fd;
    }
    bool inProgress = false;
    const int error = socketposix::startConnect(r->fd, address.sin_addr.S_addr, address.sin_port, inProgress);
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

int closesocket(SOCKET s)
{
    auto it = layer().sockets.find(s);
    if (it == layer().sockets.end())
        return fail(WSAENOTSOCK);
    layer().sockets.erase(it);
    return 0;
}

SOCKET accept(SOCKET s, SOCKADDR*, int*)
{
    if (!find(s))
        return failSocket(WSAENOTSOCK);
    return failSocket(WSAEINVAL);
}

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
    r->readNotifier.reset();
    r->writeNotifier.reset();
    r->readArmed = true;
    onSecureReady(*r);
    watch(*r);
    return 0;
}

std::string tlsFailure(SOCKET s)
{
    SocketRecord* r = find(s);
    return r && r->tls ? r->tls->failure() : std::string();
}

bool tlsCertificate(SOCKET s, tls::CertificateFacts& facts)
{
    SocketRecord* r = find(s);
    if (!r || !r->tls || r->tls->handshaking() || r->tls->failed())
        return false;
    facts = r->tls->certificate();
    return true;
}

int openSocketCount()
{
    return static_cast<int>(layer().sockets.size());
}

} // namespace winsock
