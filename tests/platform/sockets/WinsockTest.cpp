// The WinSock layer over POSIX sockets: error numbers, addresses, handles, the notification rules of
// asynchronous select, and lookups off the GUI thread.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <vector>

#include "platform/core/Application.h"
#include "platform/sockets/SocketPosix.h"
#include "platform/sockets/Winsock.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/Gate.h"
#include "tests/support/common/LoopbackPorts.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestWindow.h"

using namespace winsock;

namespace
{
// The message number socket notifications are posted with; selectedSocket passes it to
// WSAAsyncSelect.
constexpr UINT NotifyMessage = WM_USER + 7;
// Lookups answer with a different number than socket notifications, so countEvents never counts a
// lookup answer.
constexpr UINT ResolvedMessage = WM_USER + 8;

// One delivered message, with lParam split into its low word (the event for notifications, the
// length for lookups) and its high word (the error).
struct Received
{
    UINT message;
    WPARAM wParam;
    WORD low;
    WORD high;
};

// Every message the test window's procedure has received; SetUp clears it for each test.
std::vector<Received> received;
// Runs inside the window procedure, for a test that acts on a notification as it arrives.
std::function<void(const Received&)> onReceived;

// Records the message before calling onReceived, so a hook that closes the socket finds its own
// message already in received.
LRESULT recordingProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const Received r{msg, wParam, LOWORD(lParam), HIWORD(lParam)};
    received.push_back(r);
    if (onReceived)
        onReceived(r);
    return 0;
}

// Counts notifications of one event and ignores lookup answers; for example, FD_CONNECT followed
// by FD_WRITE counts 1 for FD_WRITE.
int countEvents(long event)
{
    int n = 0;
    for (const Received& r : received)
        n += r.message == NotifyMessage && r.low == event;
    return n;
}

// Returns false if count notifications of the event have not been recorded within 5000 ms.
bool waitForEvent(long event, int count = 1)
{
    return eventually([&] { return countEvents(event) >= count; }, 5000);
}

// A few rounds of processing: a notification that is due arrives within them (the first round polls
// the socket and queues it, the next delivers it).
void processRounds()
{
    // Five rounds leave a margin over the two a due notification needs.
    for (int i = 0; i < 5; ++i)
        Application->ProcessMessages();
}

SOCKADDR_IN loopback(std::uint16_t port)
{
    SOCKADDR_IN a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.S_addr = inet_addr("127.0.0.1");
    return a;
}

int connectTo(SOCKET s, std::uint16_t port)
{
    const SOCKADDR_IN a = loopback(port);
    // On a selected socket connect does not complete at once: the tests expect SOCKET_ERROR with
    // WSAEWOULDBLOCK, and the outcome through FD_CONNECT.
    return winsock::connect(s, reinterpret_cast<const SOCKADDR*>(&a), sizeof a);
}

// Each test starts WinSock at version 0x0101 with an empty record. It must close every socket it
// opens, because TearDown expects openSocketCount to be 0 after cleanup.
class Winsock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        received.clear();
        onReceived = nullptr;
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    }
    void TearDown() override
    {
        onReceived = nullptr;
        // Resets the resolver so that a test's replacement does not carry over into the next test.
        setResolver(nullptr);
        WSACleanup();
        EXPECT_EQ(openSocketCount(), 0);
    }
    // Opens a TCP socket and selects it with mask 63 on the fixture's window, so its notifications
    // reach recordingProc.
    SOCKET selectedSocket()
    {
        const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(WSAAsyncSelect(s, window.handle, NotifyMessage, 63), 0);
        return s;
    }

    WSADATA data{};
    // The window that all of the fixture's socket notifications and lookup answers are sent to.
    TestWindow window{"WinsockTestWindow", recordingProc};
};
} // namespace

// The expected numbers assume a little-endian host: bytes 127, 0, 0, 1 in memory read as
// 0x0100007F.
TEST(WinsockAddresses, DottedTextsAndByteOrder)
{
    const struct
    {
        const char* text;
        std::uint32_t expected;
    } cases[] = {
        {"127.0.0.1", 0x0100007Fu}, {"10.1.2.3", 0x0302010Au},
        {"127.1", 0x0100007Fu},     {"255.255.255.255", INADDR_NONE},
        {"localhost", INADDR_NONE}, {"", INADDR_NONE},
        {"1.2.3.256", INADDR_NONE}, {"0.0.0.0", 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inet_addr(c.text), c.expected);
    }
    // 110 is 0x006E; swapping its two bytes gives 0x6E00.
    EXPECT_EQ(htons(110), 0x6E00);
    EXPECT_EQ(htons(0x1234), 0x3412);
}

TEST(WinsockStartup, NothingWorksBeforeStartupAndCleanupClosesEverything)
{
    // Before WSAStartup each call fails with WSANOTINITIALISED, and the host lookup returns the
    // zero handle.
    EXPECT_EQ(winsock::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    char buffer[64];
    EXPECT_EQ(WSAAsyncGetHostByName(0, 0, "localhost", buffer, sizeof buffer), 0u);

    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    // A second start is accepted. The two cleanups below pair with the two starts, and only the
    // last one closes the sockets still open.
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    // Left open so that the closing done by the last cleanup shows in openSocketCount.
    winsock::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(openSocketCount(), 1) << "the first of two cleanups keeps the sockets";
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(openSocketCount(), 0);
}

TEST_F(Winsock, HandlesAreSmallDistinctAndNotReusedAtOnce)
{
    std::set<SOCKET> seen;
    // Each handle is closed before the next socket is made, so 20 distinct handles show that a
    // freed number is not handed out again at once.
    for (int i = 0; i < 20; ++i) {
        const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_GE(s, 1u);
        EXPECT_LT(s, 65535u);
        EXPECT_TRUE(seen.insert(s).second) << "handle " << s << " given twice";
        EXPECT_EQ(closesocket(s), 0);
    }
    // The smallest handle seen is already closed, so closing it again is refused as not a socket.
    EXPECT_EQ(closesocket(*seen.begin()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    const struct
    {
        int af, type, protocol, error;
    } refused[] = {{23, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
                   {AF_INET, 2, 0, WSAESOCKTNOSUPPORT},
                   {AF_INET, SOCK_STREAM, 17, WSAEPROTONOSUPPORT}};
    // Each refused triple fails with the error for the part that is wrong: first the family, then
    // the type, then the protocol.
    for (const auto& r : refused) {
        EXPECT_EQ(winsock::socket(r.af, r.type, r.protocol), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), r.error);
    }
}

TEST_F(Winsock, OptionsAreSetAndReadBack)
{
    const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
    // Linger on with a zero timeout, so both fields can be checked when read back.
    const LINGER reset{1, 0};
    ASSERT_EQ(
        winsock::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset),
        0);
    LINGER back{};
    int length = sizeof back;
    ASSERT_EQ(winsock::getsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&back), &length), 0);
    EXPECT_EQ(back.l_onoff, 1);
    EXPECT_EQ(back.l_linger, 0);

    const struct
    {
        int level, name, value;
    } ints[] = {{SOL_SOCKET, SO_KEEPALIVE, 1},
                {IPPROTO_TCP, TCP_KEEPIDLE, 42},
                {IPPROTO_TCP, TCP_KEEPINTVL, 7},
                {IPPROTO_TCP, TCP_KEEPCNT, 3}};
    // Each integer option reads back as it was set, at both the socket and the TCP level.
    for (const auto& o : ints) {
        SCOPED_TRACE(o.name);
        ASSERT_EQ(
            winsock::setsockopt(s, o.level, o.name, reinterpret_cast<const char*>(&o.value), sizeof o.value),
            0);
        int value = 0;
        length = sizeof value;
        ASSERT_EQ(winsock::getsockopt(s, o.level, o.name, reinterpret_cast<char*>(&value), &length), 0);
        EXPECT_EQ(value, o.value);
    }
    const int any = 1;
    // 0x1234 is not an option the layer knows, so it is refused with WSAENOPROTOOPT.
    EXPECT_EQ(winsock::setsockopt(s, SOL_SOCKET, 0x1234, reinterpret_cast<const char*>(&any), sizeof any),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    closesocket(s);
}

TEST_F(Winsock, ConnectReportsOnceThenWriteOnceThenReadOnlyAfterRecv)
{
    // The peer sends "abc", waits for "go", sends "defg" and closes, so new data and the close
    // arrive while the socket still holds unread bytes.
    ScriptedPeer peer(PeerScript().send("abc").expect("go").send("defg").close());
    const SOCKET s = selectedSocket();
    ASSERT_EQ(connectTo(s, peer.port()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(waitForEvent(FD_CONNECT));
    // FD_READ for "abc" comes after FD_CONNECT and a single FD_WRITE, whose order is checked
    // below.
    ASSERT_TRUE(waitForEvent(FD_READ));
    EXPECT_EQ(received[0].low, FD_CONNECT);
    // A high word of 0 means the connect succeeded without error; wParam names the socket, so one
    // window can serve many sockets.
    EXPECT_EQ(received[0].high, 0);
    EXPECT_EQ(received[0].wParam, s);
    EXPECT_EQ(received[1].low, FD_WRITE);
    EXPECT_EQ(countEvents(FD_WRITE), 1);

    // More data, and then the close, arrive while "abc" is still unread: nothing is reported.
    ASSERT_EQ(winsock::send(s, "go\r\n", 4, 0), 4);
    // Once the peer has sent "defg" and closed, processing still adds no FD_READ or FD_CLOSE while
    // "abc" is unread.
    ASSERT_TRUE(peer.waitFinished());
    processRounds();
    EXPECT_EQ(countEvents(FD_READ), 1);
    EXPECT_EQ(countEvents(FD_CLOSE), 0);

    char buffer[64];
    // Reads only the first three bytes, which leaves "defg" queued; the bytes left behind are what
    // arm FD_READ again.
    ASSERT_EQ(winsock::recv(s, buffer, 3, 0), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    ASSERT_TRUE(waitForEvent(FD_READ, 2)) << "recv arms FD_READ again while bytes remain";
    ASSERT_EQ(winsock::recv(s, buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "defg");
    // FD_CLOSE comes only once the data is drained, and further rounds repeat neither it nor
    // FD_CONNECT.
    ASSERT_TRUE(waitForEvent(FD_CLOSE));
    processRounds();
    EXPECT_EQ(countEvents(FD_CLOSE), 1);
    EXPECT_EQ(countEvents(FD_CONNECT), 1);
    // After the close, recv returns 0 for the end of the stream.
    EXPECT_EQ(winsock::recv(s, buffer, sizeof buffer, 0), 0);
    closesocket(s);
}

TEST_F(Winsock, ResetByPeerIsACloseWithItsError)
{
    // The peer waits for "x" and then resets the connection, so the close carries an error instead
    // of being clean.
    ScriptedPeer peer(PeerScript().expect("x").reset());
    const SOCKET s = selectedSocket();
    connectTo(s, peer.port());
    ASSERT_TRUE(waitForEvent(FD_WRITE));
    ASSERT_EQ(winsock::send(s, "x\r\n", 3, 0), 3);
    ASSERT_TRUE(waitForEvent(FD_CLOSE));
    EXPECT_EQ(received.back().high, WSAECONNRESET);
    closesocket(s);
}

// The handshake completes and the peer resets before the client has looked at its connect: that is a
// connection made and then lost, not a failed connect.
TEST_F(Winsock, AResetBeforeTheConnectIsSeenIsAConnectThenACloseWithItsError)
{
    // The test waits for resetAccepted before processing any message, so the reset lands before
    // the client has seen its connect.
    ResettingListener listener;
    const SOCKET s = selectedSocket();
    ASSERT_EQ(connectTo(s, listener.port()), SOCKET_ERROR);
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    ASSERT_TRUE(listener.resetAccepted());
    ASSERT_TRUE(waitForEvent(FD_CLOSE));
    processRounds();
    // Even so, exactly one FD_CONNECT without error comes first, and exactly one FD_CLOSE carrying
    // WSAECONNRESET comes last.
    ASSERT_EQ(countEvents(FD_CONNECT), 1);
    EXPECT_EQ(received.front().low, FD_CONNECT);
    EXPECT_EQ(received.front().high, 0);
    EXPECT_EQ(countEvents(FD_CLOSE), 1);
    EXPECT_EQ(received.back().low, FD_CLOSE);
    EXPECT_EQ(received.back().high, WSAECONNRESET);
    closesocket(s);
}

TEST_F(Winsock, AFailedConnectReportsItsErrorAndTheSocketCanConnectAgain)
{
    // A refusing port for the first attempt, and a peer that sends "hello" for the second attempt
    // on the same socket.
    RefusingPort refusing;
    ScriptedPeer peer(PeerScript().send("hello"));
    const SOCKET s = selectedSocket();
    // The keepalive idle is set before the failed connect, so the later read can show it was kept.
    const int idle = 77;
    ASSERT_EQ(
        winsock::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, reinterpret_cast<const char*>(&idle), sizeof idle),
        0);
    ASSERT_EQ(connectTo(s, refusing.port()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK) << "a refusal comes through FD_CONNECT, never at once";
    ASSERT_TRUE(waitForEvent(FD_CONNECT));
    // The refusal arrives as the high word of FD_CONNECT.
    EXPECT_EQ(received.back().high, WSAECONNREFUSED);
    processRounds();
    // A failed connect is followed by no FD_WRITE.
    EXPECT_EQ(countEvents(FD_WRITE), 0);

    // Cleared so that front() below is the first notification of the second attempt.
    received.clear();
    ASSERT_EQ(connectTo(s, peer.port()), SOCKET_ERROR);
    ASSERT_TRUE(waitForEvent(FD_READ));
    EXPECT_EQ(received.front().low, FD_CONNECT);
    EXPECT_EQ(received.front().high, 0);
    int value = 0;
    int length = sizeof value;
    ASSERT_EQ(winsock::getsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(value, idle) << "options survive the second connect";
    closesocket(s);
}

TEST_F(Winsock, CallsOutOfStateFailWithTheirNumbers)
{
    // The connect to it is still pending when the test ends, which is why no FD_CONNECT is
    // reported.
    StalledListener stalled;
    const SOCKET s = selectedSocket();
    char buffer[8];
    // Before any connect, both recv and send fail with WSAENOTCONN.
    EXPECT_EQ(winsock::recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    EXPECT_EQ(winsock::send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    ASSERT_EQ(connectTo(s, stalled.port()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // A second connect while the first is pending gives WSAEALREADY, and sending is still refused.
    EXPECT_EQ(connectTo(s, stalled.port()), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
    EXPECT_EQ(winsock::send(s, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    processRounds();
    EXPECT_EQ(countEvents(FD_CONNECT), 0);
    closesocket(s);
}

TEST_F(Winsock, WriteIsReportedAgainOnlyAfterASendWouldBlock)
{
    // The peer stops reading until release, so the client's sends fill the connection until one
    // would block.
    ScriptedPeer peer(PeerScript().hold().silence());
    const SOCKET s = selectedSocket();
    connectTo(s, peer.port());
    ASSERT_TRUE(waitForEvent(FD_WRITE));
    const std::string chunk(65536, 'x');
    std::size_t sent = 0;
    int result = 0;
    // Sends 64 KiB at a time until send stops returning a positive count. The cap of 256u << 20
    // bytes ends the test if the connection never fills.
    while ((result = winsock::send(s, chunk.data(), static_cast<int>(chunk.size()), 0)) > 0) {
        sent += static_cast<std::size_t>(result);
        ASSERT_LT(sent, 256u << 20) << "the connection never filled";
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    processRounds();
    // Only the FD_WRITE that followed the connect has arrived; a send that would block is what
    // arms the next one, delivered after release.
    EXPECT_EQ(countEvents(FD_WRITE), 1) << "no FD_WRITE while the socket cannot take data";
    peer.release();
    ASSERT_TRUE(waitForEvent(FD_WRITE, 2));
    closesocket(s);
}

TEST_F(Winsock, NotificationsStillQueuedAreDroppedByCloseAndDeselect)
{
    // Both ways of withdrawing a socket are tried: closing it, and selecting it again with message
    // 0 and no events.
    const struct
    {
        const char* name;
        bool close;
    } cases[] = {{"closesocket", true}, {"WSAAsyncSelect(s, w, 0, 0)", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        ScriptedPeer peer(PeerScript().send("data"));
        const SOCKET s = selectedSocket();
        // FD_CONNECT and FD_WRITE are queued together; act on the first while the second waits.
        onReceived = [&](const Received& r) {
            // Only FD_CONNECT triggers the withdrawal, so the FD_WRITE queued with it must then be
            // dropped.
            if (r.low != FD_CONNECT)
                return;
            if (c.close)
                closesocket(s);
            else
                WSAAsyncSelect(s, window.handle, 0, 0);
        };
        connectTo(s, peer.port());
        ASSERT_TRUE(waitForEvent(FD_CONNECT));
        ASSERT_TRUE(peer.waitConnections());
        processRounds();
        // Only FD_CONNECT was delivered: the queued FD_WRITE was dropped.
        EXPECT_EQ(received.size(), 1u);
        onReceived = nullptr;
        // In the deselect case the socket is still open, and it is closed here so that TearDown
        // finds no sockets left.
        if (!c.close)
            closesocket(s);
    }
}

TEST_F(Winsock, LookupCopiesTheHostEntryOnTheGuiThread)
{
    // A test resolver: two addresses for one name, an empty list for another, and not found for
    // every other name.
    setResolver([](const std::string& name) {
        if (name == "two.example")
            return ResolveResult{0, {inet_addr("127.0.0.5"), inet_addr("127.0.0.6")}};
        if (name == "empty.example")
            return ResolveResult{0, {}};
        return ResolveResult{WSAHOST_NOT_FOUND, {}};
    });
    // Aligned so that the HOSTENT written at the start of the buffer can be read through a
    // pointer.
    alignas(std::max_align_t) char buffer[1024];
    const HANDLE task =
        WSAAsyncGetHostByName(window.handle, ResolvedMessage, "two.example", buffer, sizeof buffer);
    ASSERT_NE(task, 0u);
    ASSERT_TRUE(eventually([] { return !received.empty(); }, 5000));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, ResolvedMessage);
    // wParam is the handle the request returned, so a window can match answers to requests.
    EXPECT_EQ(received[0].wParam, task);
    EXPECT_EQ(received[0].high, 0);
    // The low word is the length written, at least the size of the HOSTENT header.
    EXPECT_GE(received[0].low, sizeof(HOSTENT));
    const auto* entry = reinterpret_cast<const HOSTENT*>(buffer);
    EXPECT_STREQ(entry->h_name, "two.example");
    EXPECT_EQ(entry->h_length, 4);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    ASSERT_NE(entry->h_addr_list[1], nullptr);
    // The address list ends with a null pointer after the two entries.
    EXPECT_EQ(entry->h_addr_list[2], nullptr);
    std::uint32_t first;
    std::uint32_t second;
    // The entries are char pointers, so the four bytes are copied out instead of read through a
    // cast.
    std::memcpy(&first, entry->h_addr_list[0], 4);
    std::memcpy(&second, entry->h_addr_list[1], 4);
    EXPECT_EQ(first, inet_addr("127.0.0.5"));
    EXPECT_EQ(second, inet_addr("127.0.0.6"));

    // An unknown name gives WSAHOST_NOT_FOUND, a name with no addresses gives WSANO_DATA, and a
    // 16-byte buffer too small for the entry gives WSAENOBUFS.
    const struct
    {
        const char* name;
        int bufferLength;
        WORD error;
    } failures[] = {{"nowhere.example", 1024, WSAHOST_NOT_FOUND},
                    {"empty.example", 1024, WSANO_DATA},
                    {"two.example", 16, WSAENOBUFS}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        received.clear();
        // Filling the buffer with 0x5A lets the check below see that its first byte was left
        // untouched.
        std::memset(buffer, 0x5A, sizeof buffer);
        ASSERT_NE(WSAAsyncGetHostByName(window.handle, ResolvedMessage, f.name, buffer, f.bufferLength), 0u);
        ASSERT_TRUE(eventually([] { return !received.empty(); }, 5000));
        EXPECT_EQ(received[0].high, f.error);
        EXPECT_EQ(buffer[0], 0x5A) << "a failed lookup writes nothing";
    }
}

// No resolver is set here, so the system's resolver answers; any 127.x.x.x address has 127 as its
// first byte in memory.
TEST_F(Winsock, LocalhostResolvesWithTheSystemResolver)
{
    alignas(std::max_align_t) char buffer[1024];
    ASSERT_NE(WSAAsyncGetHostByName(window.handle, ResolvedMessage, "localhost", buffer, sizeof buffer), 0u);
    // A longer limit of 10000 ms, because the system resolver is asked.
    ASSERT_TRUE(eventually([] { return !received.empty(); }, 10000));
    ASSERT_EQ(received[0].high, 0);
    const auto* entry = reinterpret_cast<const HOSTENT*>(buffer);
    std::uint32_t address;
    std::memcpy(&address, entry->h_addr_list[0], 4);
    EXPECT_EQ(address & 0xFF, 127u);
}

TEST_F(Winsock, ALookupWhoseWindowIsGoneOrThatIsWithdrawnWritesNothing)
{
    const struct
    {
        const char* name;
        bool destroyWindow;
    } cases[] = {{"window destroyed", true}, {"withdrawn", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        // The resolver calls pass, and the test waits until one arrival is seen before destroying
        // or withdrawing. It then opens the gate, so the change happens while the lookup is in
        // progress.
        auto gate = std::make_shared<Gate>();
        setResolver([gate](const std::string&) {
            gate->pass();
            return ResolveResult{0, {inet_addr("127.0.0.1")}};
        });
        // A window of its own, so it can be destroyed without affecting the fixture's window.
        auto lookupWindow = std::make_unique<TestWindow>("WinsockTestWindow", recordingProc);
        std::vector<char> buffer(1024, 0x5A);
        const HANDLE task =
            WSAAsyncGetHostByName(lookupWindow->handle, ResolvedMessage, "slow", buffer.data(), 1024);
        ASSERT_NE(task, 0u);
        ASSERT_TRUE(eventually([&] { return gate->arrived() == 1; }, 5000));
        if (c.destroyWindow) {
            lookupWindow.reset();
        } else {
            EXPECT_EQ(WSACancelAsyncRequest(task), 0);
            // A second cancel of the same task fails.
            EXPECT_EQ(WSACancelAsyncRequest(task), SOCKET_ERROR) << "withdrawn once only";
        }
        gate->open();
        // Waits until no lookup is in flight before checking, so a late write or message would
        // already show.
        ASSERT_TRUE(eventually([] { return lookupsInFlight() == 0; }, 5000));
        processRounds();
        EXPECT_TRUE(received.empty());
        // All 1024 bytes are still 0x5A: nothing was written into the buffer.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), 1024);
        // Reset in each round so that this round's resolver and gate are not used in the next.
        setResolver(nullptr);
    }
}
