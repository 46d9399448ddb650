// The WinSock host lookup: an IPv4 lookup on a thread of its own, its answer copied into the caller's
// buffer and announced to the caller's window on the GUI thread.
#include <cstring>
#include <thread>

#include <QCoreApplication>

#include "platform/core/Application.h"
#include "platform/sockets/SocketPosix.h"
#include "platform/sockets/WinsockLayer.h"

namespace winsock
{
using namespace detail;

namespace
{
// Writes a host entry into the caller's buffer; returns its size, or the size needed with WSAENOBUFS.
int writeHostEntry(const LookupEvent& e, int& error)
{
    // The entry is laid out in one block of the caller's buffer: the HOSTENT itself, then the
    // aliases list (a single null pointer), then count + 1 address pointers ending in null, then
    // the 4-byte addresses, then the name with its terminator. With 8-byte pointers and a 32-byte
    // HOSTENT, two addresses and the name "mail" give aliasesAt 32, listAt 40, addressesAt 64,
    // nameAt 72 and size 77.
    const std::size_t count = e.result.addresses.size();
    const std::size_t pointers = sizeof(char*);
    const std::size_t headerEnd = sizeof(HOSTENT);
    const std::size_t aliasesAt = headerEnd;
    const std::size_t listAt = aliasesAt + pointers;
    const std::size_t addressesAt = listAt + pointers * (count + 1);
    const std::size_t nameAt = addressesAt + 4 * count;
    const std::size_t size = nameAt + e.name.size() + 1;
    // The size travels in the 16-bit low word of lParam, so an entry above 0xFFFF is refused like
    // one that does not fit, and the size reported is held to 0xFFFF.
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
    // Copied with memcpy, not written in place, because nothing requires the caller's buffer to be
    // aligned for pointers.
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
} // namespace

namespace detail
{
QEvent::Type lookupEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void deliverLookup(const LookupEvent& l)
{
    // Erased from the pending set before any check, so a lookup that is dropped here stops
    // counting in lookupsInFlight too.
    layer().lookups.erase(l.task);
    // Dropped when it was withdrawn, when a WSACleanup has moved the generation on since it
    // started, or when its window no longer exists.
    if (layer().withdrawn.erase(l.task) || l.generation != layer().generation || !IsWindow(l.window))
        return;
    int error = l.result.error;
    int size = 0;
    // On a buffer too small, error becomes WSAENOBUFS and size is the size needed.
    if (error == 0)
        size = writeHostEntry(l, error);
    guarded([&] {
        SendMessageA(l.window, l.message, l.task,
                     MAKELPARAM(static_cast<WORD>(size), static_cast<WORD>(error)));
    });
}
} // namespace detail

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
    // Makes the relay now, on the GUI thread, so that the worker finds it set when it posts its
    // answer.
    relay();
    auto request = std::make_unique<LookupEvent>();
    request->task = l.nextTask++;
    request->window = window;
    request->message = msg;
    request->buffer = buffer;
    request->bufferLength = bufferLength;
    request->generation = l.generation;
    request->name = name;
    // Copied under the lock: a later setResolver does not change a lookup already started.
    Resolver resolver;
    {
        std::lock_guard guard(shared().lock);
        resolver = shared().resolver;
    }
    const HANDLE task = request->task;
    l.lookups.insert(task);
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
            // A resolver that throws is reported as WSANO_RECOVERY.
            request->result = ResolveResult{WSANO_RECOVERY, {}};
        }
        // An answer without error but with no address is reported as WSANO_DATA.
        if (request->result.error == 0 && request->result.addresses.empty())
            request->result.error = WSANO_DATA;
        // The relay is read and posted to under the lock that guards it; without a relay the
        // request is freed when the thread ends and nothing is delivered.
        std::lock_guard guard(shared().lock);
        if (shared().relay)
            QCoreApplication::postEvent(shared().relay, request.release());
    }).detach();
    return task;
}

int WSACancelAsyncRequest(HANDLE task)
{
    Layer& l = layer();
    // Only a lookup still pending can be withdrawn; a second call, or one after delivery, fails
    // with WSAEINVAL.
    if (!l.lookups.erase(task))
        return fail(WSAEINVAL);
    // Kept in withdrawn until its answer arrives, so deliverLookup can drop it.
    l.withdrawn.insert(task);
    return 0;
}

u_long inet_addr(const char* text)
{
    return socketposix::parseDotted(text);
}

int inet_pton(int af, const char* text, void* address)
{
    if (af != AF_INET)
        return fail(WSAEAFNOSUPPORT);
    std::uint32_t parsed = 0;
    // A null address also returns 0 rather than an error.
    if (!address || !socketposix::parseStrictIPv4(text, parsed))
        return 0;
    IN_ADDR result{parsed};
    std::memcpy(address, &result, sizeof result);
    return 1;
}

void setResolver(Resolver resolver)
{
    std::lock_guard guard(shared().lock);
    shared().resolver = std::move(resolver);
}

int lookupsInFlight()
{
    // Withdrawn lookups still count, because their threads have not delivered yet.
    return static_cast<int>(layer().lookups.size() + layer().withdrawn.size());
}
} // namespace winsock
