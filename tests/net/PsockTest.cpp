// The socket component against a scripted peer on loopback: connecting and its failures, line reading,
// sending, the error texts, status reports and the time-out timer.
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTimer>

#include "net/Psock.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/CpuTime.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/Gate.h"
#include "tests/support/common/LoopbackPorts.h"
#include "tests/support/common/Raised.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/WhenTrue.h"

using namespace std::chrono_literals;

namespace
{
// Host and Port must be set before Connect, which reads them for both the lookup and the connect.
// Any exception from Connect passes on to the caller.
void connectTo(TPowersock& sock, const ScriptedPeer& peer)
{
    sock.Host = peer.address();
    sock.Port = peer.port();
    sock.Connect();
}

// A component that bounds its waits, so that a fault shows as a failure and not as a hung test.
class BoundedSock : public TPowersock
{
public:
    // Ten-second limits on the general wait and on the line wait. Without them, the defaults
    // checked in the life test apply: TimeOut 0 and ReadLnTimeOut 120 s.
    BoundedSock()
    {
        TimeOut = 10000;
        ReadLnTimeOut = 10000;
    }
    // Only counts the calls. The time-out tests check that a connect or a lookup that runs out of
    // time calls Abort exactly once.
    void Abort() override { ++aborts; }
    int aborts = 0;
};

// ReadLn hands back the next line with its own line end, CR LF or a lone LF. An exception from the
// read passes on to the test.
std::string readLine(TPowersock& sock)
{
    std::string line;
    sock.ReadLn(line);
    return line;
}

// Copies InBuffer from its start to its Size. This is what is still held after the reads so far.
std::string inBuffer(const TPowersock& sock)
{
    return std::string(sock.InBuffer.Memory(), static_cast<std::size_t>(sock.InBuffer.Size()));
}

// Elapsed wall time in seconds, as a double, so that limits such as 0.25 s compare directly.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Psock : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The resolver hook is cleared after every test, so a test that stopped early leaves no
        // hook to the next one. The WinsockUsers check catches a component that outlived its test.
        winsock::setResolver(nullptr);
        EXPECT_EQ(WinsockUsers, 0) << "a component was left alive";
    }
};
} // namespace

// ---- The unit's own pieces

TEST_F(Psock, ErrorNumbersBecomeTheirTexts)
{
    TPowersock sock;
    const struct
    {
        WORD number;
        const char* text;
    } cases[] = {
        {10061, "10061:Connection refused"},    {11001, "11001:Host not found"},
        {10035, "10035:Operation would block"}, {11004, "11004:Valid name, no data record of requested type"},
        {10101, "Unknown Error No. 10101"},     {0, ""},
    };
    // Known numbers become "number:text". An unknown one becomes "Unknown Error No. " followed by
    // the number, and 0 becomes an empty string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(sock.LookUpErrorMessage(c.number), c.text);
    }
}

TEST_F(Psock, ErrorManagerLetsTheExpectedErrorPassAndRaisesAnyOther)
{
    // The peer sends nothing, so the recv below finds no data and fails with would-block.
    ScriptedPeer peer(PeerScript().silence());
    TPowersock sock;
    std::vector<std::pair<WORD, std::string>> reported;
    sock.OnSocketError = [&](TComponent* sender, WORD number, const std::string& text) {
        EXPECT_EQ(sender, &sock);
        reported.emplace_back(number, text);
    };
    connectTo(sock, peer);
    char buffer[8];
    // This leaves would-block as the pending error that ErrorManager is then told to expect.
    ASSERT_EQ(winsock::recv(sock.SocketHandle, buffer, sizeof buffer, 0), winsock::SOCKET_ERROR);
    // When the pending error is the expected one, ErrorManager returns an empty text and raises
    // nothing, but it still records 10035 in LastError.
    EXPECT_EQ(sock.ErrorManager(winsock::WSAEWOULDBLOCK), "");
    EXPECT_EQ(sock.LastError, 10035);
    EXPECT_TRUE(reported.empty());

    // Closing a handle that is no socket leaves 10038 pending. Because that differs from the
    // expected would-block, ErrorManager reports it once through OnSocketError and then raises
    // ESockError with the same text.
    ASSERT_EQ(winsock::closesocket(65000), winsock::SOCKET_ERROR);
    EXPECT_EQ(raised([&] { sock.ErrorManager(winsock::WSAEWOULDBLOCK); }),
              (Raised{"ESockError", "10038:Socket operation on non-socket"}));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], std::make_pair(WORD{10038}, std::string("10038:Socket operation on non-socket")));
}

// ---- Life of the component

TEST_F(Psock, TheFirstInstanceStartsWinsockAndTheLastCleansUp)
{
    auto first = std::make_unique<TPowersock>();
    EXPECT_EQ(WinsockUsers, 1);
    // WinsockInfo is filled only by the instance that started the socket layer; a later instance's
    // list stays empty.
    EXPECT_EQ(first->WinsockInfo.Items(),
              (std::vector<std::string>{"Version= 1.1", "High Version= 1.1",
                                        "Description= Brevkig sockets on POSIX", "System= Running",
                                        "Max Sockets= 65534", "Max Udp pack size= 0"}));
    // The socket is opened when the component is made, not at Connect. So the open count below
    // follows the number of live instances.
    EXPECT_NE(first->SocketHandle, kNoSocket);
    EXPECT_EQ(first->ReadLnTimeOut, 120000);
    EXPECT_EQ(first->TimeOut, 0);
    // The three defaults differ. ReadLnTimeOut 120000 ms bounds a line, TimeOut 0 leaves the limit
    // to ConnectTimeOut, and ConnectTimeOut 30000 ms bounds the lookup and the connect.
    EXPECT_EQ(first->ConnectTimeOut, 30000) << "a connect or a lookup that gets no answer ends in 30 s";
    {
        TPowersock second;
        EXPECT_EQ(WinsockUsers, 2);
        EXPECT_TRUE(second.WinsockInfo.Items().empty());
        EXPECT_NE(second.SocketHandle, first->SocketHandle);
        EXPECT_EQ(winsock::openSocketCount(), 2);
    }
    // Destroying the second instance closed its socket and lowered the user count. The layer
    // stayed up because the first instance still uses it.
    EXPECT_EQ(WinsockUsers, 1);
    EXPECT_EQ(winsock::openSocketCount(), 1);
    first.reset();
    EXPECT_EQ(winsock::openSocketCount(), 0);
    // Once the last instance is gone, a new socket is refused with WSANOTINITIALISED.
    EXPECT_EQ(winsock::socket(winsock::AF_INET, winsock::SOCK_STREAM, 0), winsock::INVALID_SOCKET);
    EXPECT_EQ(winsock::WSAGetLastError(), winsock::WSANOTINITIALISED) << "the last instance cleans up";
}

TEST_F(Psock, SocketsKeepAliveAndOnlyTheFirstResetsOnClose)
{
    TPowersock sock;
    const struct
    {
        const char* name;
        // The socket made by the constructor has SO_LINGER on with a zero timeout, so closing it
        // resets the connection. The socket that Disconnect makes has it off. Both passes expect
        // l_linger 0.
        bool linger;
    } cases[] = {{"first socket", true}, {"fresh socket after a close", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        winsock::LINGER linger{};
        int length = sizeof linger;
        ASSERT_EQ(winsock::getsockopt(sock.SocketHandle, winsock::SOL_SOCKET, winsock::SO_LINGER,
                                      reinterpret_cast<char*>(&linger), &length),
                  0);
        EXPECT_EQ(linger.l_onoff != 0, c.linger);
        EXPECT_EQ(linger.l_linger, 0);
        const struct
        {
            // Each option's allowed range: keep-alive on, idle seconds before the first probe,
            // seconds between probes, and the number of probes.
            int level, name, least, most;
        } keepAlive[] = {{winsock::SOL_SOCKET, winsock::SO_KEEPALIVE, 1, 1},
                         {winsock::IPPROTO_TCP, winsock::TCP_KEEPIDLE, 1, 60},
                         {winsock::IPPROTO_TCP, winsock::TCP_KEEPINTVL, 1, 15},
                         {winsock::IPPROTO_TCP, winsock::TCP_KEEPCNT, 1, 10}};
        int idle = 0, interval = 0, count = 0;
        for (const auto& k : keepAlive) {
            int value = -1;
            length = sizeof value;
            ASSERT_EQ(winsock::getsockopt(sock.SocketHandle, k.level, k.name, reinterpret_cast<char*>(&value),
                                          &length),
                      0);
            EXPECT_GE(value, k.least);
            EXPECT_LE(value, k.most);
            if (k.name == winsock::TCP_KEEPIDLE)
                idle = value;
            if (k.name == winsock::TCP_KEEPINTVL)
                interval = value;
            if (k.name == winsock::TCP_KEEPCNT)
                count = value;
        }
        // Each range alone would allow 60 + 15 × 10 = 210 s, so this sum is the tighter check. For
        // example, 60 + 15 × 4 = 120 passes, and 60 + 15 × 5 = 135 fails.
        EXPECT_LE(idle + interval * count, 120) << "a vanished peer is noticed within two minutes";
        // Disconnect replaces the socket, so the second pass inspects the fresh one.
        sock.Disconnect();
    }
}

TEST_F(Psock, AnExceptionOfAnEventHandlerIsSwallowedByTheDispatch)
{
    ScriptedPeer peer(PeerScript().send("+OK\r\n"));
    BoundedSock sock;
    int calls = 0;
    sock.OnConnect = [&](TComponent*) {
        ++calls;
        throw Exception("handler failed");
    };
    sock.OnDataArrived = [](TComponent*) { throw ESockError("another"); };
    // Empties the record of shown dialogs, so that only what this test causes is checked.
    dialogs::clearShown();
    // raised() reports the kind "nothing" when the call throws nothing. Both handlers throw, yet
    // Connect returns with the connection made.
    EXPECT_EQ(raised([&] { connectTo(sock, peer); }), (Raised{"nothing", ""}));
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(calls, 1);
    // The exception thrown by OnDataArrived did not lose the data: the line is still read.
    EXPECT_EQ(readLine(sock), "+OK\r\n");
    // The swallowed exceptions put no dialog in front of the user.
    EXPECT_TRUE(dialogs::shown().empty());
}

// ---- Resolving and connecting

TEST_F(Psock, ADottedAddressIsUsedWithoutALookupAndANameIsLookedUp)
{
    const struct
    {
        const char* name;
        const char* host;
        bool hooked; // a resolver that fails every name, so a lookup would break the connect
        int resolved;
    } cases[] = {{"dotted address", "127.0.0.1", true, 0}, {"localhost", "localhost", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int lookups = 0;
        if (c.hooked) {
            // The hook counts its calls. With a dotted address, the count stays 0 because no
            // lookup is made.
            winsock::setResolver([&lookups](const std::string&) {
                ++lookups;
                return winsock::ResolveResult{winsock::WSAHOST_NOT_FOUND, {}};
            });
        }
        ScriptedPeer peer(PeerScript().silence());
        BoundedSock sock;
        int resolved = 0;
        int connects = 0;
        sock.OnHostResolved = [&](TComponent*) { ++resolved; };
        sock.OnConnect = [&](TComponent*) { ++connects; };
        sock.Host = c.host;
        sock.Port = peer.port();
        sock.Connect();
        EXPECT_TRUE(sock.Connected);
        EXPECT_EQ(connects, 1);
        // A dotted address raises no OnHostResolved. "localhost" goes to the system resolver and
        // raises it once. lookups stays 0 there too, because no hook is set in that pass.
        EXPECT_EQ(resolved, c.resolved);
        EXPECT_EQ(lookups, 0);
        EXPECT_TRUE(peer.waitConnections());
        // The hook is cleared inside the loop, so the next pass uses the system resolver.
        winsock::setResolver(nullptr);
    }
}

TEST_F(Psock, OnlyFourDecimalPartsAreAnAddressAndAnyOtherFormGoesToTheResolver)
{
    // Read the classic way, "127.0.0.012" is 127.0.0.10 (octal), where a reader sees 127.0.0.12.
    for (const char* host : {"127.0.0.012", "127.1", "0x7f.0.0.1", "2130706433"}) {
        SCOPED_TRACE(host);
        // asked is written by the hook and read by the test, so both take the lock.
        std::mutex lock;
        std::vector<std::string> asked;
        // Every form is sent to the hook unchanged and fails there. So the connect raises Null
        // Remote Address, and asked holds exactly the host as typed.
        winsock::setResolver([&](const std::string& name) {
            std::lock_guard guard(lock);
            asked.push_back(name);
            return winsock::ResolveResult{winsock::WSAHOST_NOT_FOUND, {}};
        });
        BoundedSock sock;
        sock.Host = host;
        sock.Port = 1;
        EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Null Remote Address"}));
        std::lock_guard guard(lock);
        EXPECT_EQ(asked, std::vector<std::string>{host});
    }
}

TEST_F(Psock, ACertificateIsCheckedAgainstTheAddressConnectedTo)
{
    QTemporaryDir folder;
    TestCertificates made(folder.path().toStdString());
    const ScopedVariable trustStore("SSL_CERT_FILE", made.caFile());
    const struct
    {
        const char* name;
        // The name that the test certificate is issued for.
        std::string certifiedFor;
        // Whether the trust question should reach OnCertificateQuestion.
        bool asked;
    } cases[] = {
        // The name read in decimal names another server than the one the bytes go to.
        {"an address the name does not reach", "127.0.0.12", true},
        {"the address the name reaches", "127.0.0.10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestCertificates::Server cert = made.server(c.name, c.certifiedFor);
        ScriptedPeer peer(PeerScript().tls(cert.certFile, cert.keyFile).send("+OK\r\n").silence(),
                          "127.0.0.10");
        // What the system's resolver makes of the name.
        winsock::u_long reached = 0;
        ASSERT_EQ(winsock::inet_pton(winsock::AF_INET, "127.0.0.10", &reached), 1);
        winsock::setResolver([reached](const std::string& name) {
            return name == "127.0.0.012" ? winsock::ResolveResult{0, {reached}}
                                         : winsock::ResolveResult{winsock::WSAHOST_NOT_FOUND, {}};
        });
        std::vector<std::string> questions;
        BoundedSock sock;
        sock.OnCertificateQuestion = [&](TComponent*, const std::string& question, bool& trust) {
            questions.push_back(question);
            // Declining makes StartTls raise whenever a question was asked.
            trust = false;
        };
        sock.Host = "127.0.0.012";
        sock.Port = peer.port();
        sock.Connect();
        const Raised outcome = raised([&] { sock.StartTls(sock.Host, "127.0.0.012:1"); });
        if (c.asked) {
            EXPECT_EQ(outcome, (Raised{"ESockError", "Certificate not trusted"}));
            ASSERT_EQ(questions.size(), 1u);
            // Only a fixed phrase of the question is matched, not its whole text.
            EXPECT_NE(questions[0].find("certifikatet g\xE6lder ikke for dette servernavn"),
                      std::string::npos)
                << questions[0];
        } else {
            EXPECT_EQ(outcome, (Raised{"nothing", ""}));
            EXPECT_TRUE(questions.empty());
            // With the certificate accepted without a question, the session works: the peer's line
            // is read over TLS.
            EXPECT_EQ(readLine(sock), "+OK\r\n");
        }
    }
}

TEST_F(Psock, AnUnresolvableNameEndsInNullRemoteAddressAfterOneRetryAtMost)
{
    ScriptedPeer peer(PeerScript().silence());
    const struct
    {
        const char* name;
        bool assigned;
        bool handled;
        const char* newHost;
        // How often OnInvalidHost runs: never without a handler, otherwise at most once, even when
        // the retried host fails again.
        int askedTimes;
        // Failed lookups expected. A successful lookup of localhost is added in the check below.
        int lookups;
        bool connects;
    } cases[] = {
        {"no handler", false, false, nullptr, 0, 1, false},
        {"handler declines", true, false, nullptr, 1, 1, false},
        {"handler fixes the host", true, true, "localhost", 1, 1, true},
        {"handler fails again", true, true, nullptr, 1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int lookups = 0;
        winsock::setResolver([&lookups](const std::string& name) {
            ++lookups;
            if (name == "localhost")
                return winsock::ResolveResult{0, {winsock::inet_addr("127.0.0.1")}};
            return winsock::ResolveResult{winsock::WSAHOST_NOT_FOUND, {}};
        });
        BoundedSock sock;
        sock.Host = "nowhere.invalid";
        sock.Port = peer.port();
        int asked = 0;
        if (c.assigned) {
            sock.OnInvalidHost = [&](bool& handled) {
                // handled arrives false. Only a handler that sets it true gets the lookup retried,
                // with the Host as it left it.
                EXPECT_FALSE(handled);
                ++asked;
                if (c.newHost)
                    sock.Host = c.newHost;
                handled = c.handled;
            };
        }
        const Raised expected =
            c.connects ? Raised{"nothing", ""} : Raised{"ESockError", "Null Remote Address"};
        EXPECT_EQ(raised([&] { sock.Connect(); }), expected);
        EXPECT_EQ(asked, c.askedTimes);
        // In the row where the handler sets localhost, 1 failed lookup + 1 successful one = 2. In
        // "handler fails again", both lookups fail and no connect follows.
        EXPECT_EQ(lookups, c.lookups + (c.connects ? 1 : 0));
        EXPECT_EQ(sock.Connected, c.connects);
    }
}

TEST_F(Psock, AHostLongerThan127CharactersIsNeverLookedUp)
{
    const struct
    {
        std::size_t length;
        // 127 characters are still looked up once. From 128 on, the name never reaches the
        // resolver, and the connect fails with the same text as a failed lookup.
        int lookups;
    } cases[] = {{127, 1}, {128, 0}, {300, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::string> names;
        winsock::setResolver([&names](const std::string& name) {
            names.push_back(name);
            return winsock::ResolveResult{winsock::WSAHOST_NOT_FOUND, {}};
        });
        BoundedSock sock;
        sock.Host = std::string(c.length, 'h');
        EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Null Remote Address"}));
        ASSERT_EQ(names.size(), static_cast<std::size_t>(c.lookups));
        if (c.lookups) {
            // The name reaches the resolver whole, not cut short.
            EXPECT_EQ(names[0], sock.Host);
        }
    }
}

TEST_F(Psock, ARefusedConnectFailsAndTheNextConnectSucceeds)
{
    // A local port whose connects are refused.
    RefusingPort refusing;
    ScriptedPeer peer(PeerScript().send("+OK ready\r\n"));
    BoundedSock sock;
    std::vector<std::string> log;
    sock.OnConnectionFailed = [&](TComponent* sender) {
        EXPECT_EQ(sender, &sock);
        log.push_back("OnConnectionFailed");
    };
    sock.Host = "127.0.0.1";
    sock.Port = refusing.port();
    const Raised failure = raised([&] { sock.Connect(); });
    log.push_back(failure.message);
    EXPECT_EQ(failure.kind, "ESockError");
    // OnConnectionFailed runs before the exception leaves Connect, so its entry comes first in the
    // log.
    EXPECT_EQ(log, (std::vector<std::string>{"OnConnectionFailed", "Connection Failed"}));
    EXPECT_FALSE(sock.Connected);

    // The same component connects again after the refusal, with no Disconnect in between.
    connectTo(sock, peer);
    EXPECT_TRUE(sock.Connected);
    EXPECT_EQ(readLine(sock), "+OK ready\r\n");
}

TEST_F(Psock, ConnectWhileConnectedIsRefusedAndLeavesTheConnection)
{
    ScriptedPeer peer(PeerScript().expect("still here").send("+OK\r\n"));
    BoundedSock sock;
    connectTo(sock, peer);
    EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Already connected"}));
    EXPECT_TRUE(sock.Connected);
    std::string reply;
    // The peer expects exactly "still here" next. An empty mismatch list shows that the refused
    // Connect sent nothing and left the first connection usable.
    EXPECT_EQ(sock.Transaction("still here", reply), "+OK\r\n");
    EXPECT_TRUE(peer.mismatches().empty());
}

TEST_F(Psock, CancelEndsEveryWaitWithItsText)
{
    // A lookup held at a gate.
    {
        auto gate = std::make_shared<Gate>();
        winsock::setResolver([gate](const std::string&) {
            gate->pass();
            return winsock::ResolveResult{0, {winsock::inet_addr("127.0.0.1")}};
        });
        TPowersock sock;
        sock.Host = "held.example";
        // Cancel runs once the lookup has reached the gate, while Connect still waits for its
        // answer.
        WhenTrue cancel([&] { return gate->arrived() == 1; }, [&] { sock.Cancel(); });
        EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Host Lookup Canceled"}));
        EXPECT_TRUE(sock.Canceled);
        // Opening the gate lets the abandoned lookup finish. The test waits until none is in
        // flight, so the lookup cannot answer into the next part.
        gate->open();
        ASSERT_TRUE(eventually([] { return winsock::lookupsInFlight() == 0; }, 5000));
        winsock::setResolver(nullptr);
    }
    // A connect whose handshake never completes.
    {
        StalledListener stalled;
        TPowersock sock;
        int failedEvents = 0;
        sock.OnConnectionFailed = [&](TComponent*) { ++failedEvents; };
        sock.Host = "127.0.0.1";
        sock.Port = stalled.port();
        // Level 8 reports "Timer On", the sign that Connect has entered its wait.
        sock.ReportLevel = 8;
        bool waiting = false;
        sock.OnStatus = [&](TComponent*, const std::string& text) {
            waiting = waiting || text == "Timer On";
        };
        WhenTrue cancel([&] { return waiting; }, [&] { sock.Cancel(); });
        EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Connection Canceled"}));
        // A cancelled connect still raises OnConnectionFailed, exactly once.
        EXPECT_EQ(failedEvents, 1);
        EXPECT_TRUE(sock.Canceled);
    }
    // A line that never comes; an ESockError handler catches the abort too.
    {
        // hold() stops the peer until release(). Each of the two releases below lets one line out.
        ScriptedPeer peer(PeerScript().hold().send("+OK late\r\n").hold().send("+OK more\r\n"));
        TPowersock sock;
        connectTo(sock, peer);
        int cleanups = 0;
        sock.OnAbortCleanup = [&](TComponent* sender) {
            EXPECT_EQ(sender, &sock);
            ++cleanups;
        };
        sock.ReportLevel = 8;
        bool reading = false;
        sock.OnStatus = [&](TComponent*, const std::string& text) { reading = reading || text == "ReadLn"; };
        WhenTrue cancel([&] { return reading; }, [&] { sock.Cancel(); });
        std::string caught;
        try {
            readLine(sock);
        } catch (const ESockError& e) {
            caught = e.Message();
            // The EAbortError is caught by an ESockError handler, because it derives from
            // ESockError.
            EXPECT_NE(dynamic_cast<const EAbortError*>(&e), nullptr);
        }
        EXPECT_EQ(caught, "Socket readln aborted");
        EXPECT_TRUE(sock.Canceled) << "a cancelled read leaves the request set";
        // With Canceled still set, the next ReadLn aborts without waiting.
        EXPECT_EQ(raised([&] { readLine(sock); }), (Raised{"EAbortError", "Socket readln aborted"}));
        // A send while the request is set queues nothing and raises nothing.
        EXPECT_EQ(raised([&] { sock.Writeln("ignored"); }), (Raised{"nothing", ""}));
        // OutBuffer stays empty: Writeln returned without queuing the line.
        EXPECT_EQ(sock.OutBuffer.Size(), 0);
        // Data that comes while the request is set runs the clean-up and stops the notifications.
        EXPECT_EQ(cleanups, 0);
        // The first released line arrives while Canceled is set. Its arrival runs OnAbortCleanup
        // instead of being read.
        peer.release();
        ASSERT_TRUE(eventually([&] { return cleanups > 0; }, 5000));
        peer.release();
        ASSERT_TRUE(peer.waitFinished());
        // A second line arrives and the event loop is pumped, yet OnAbortCleanup stays at one
        // call, since the notifications were stopped.
        for (int i = 0; i < 5; ++i)
            Application->ProcessMessages();
        EXPECT_EQ(cleanups, 1);
    }
}

// The application is told to terminate for the scope's life, as when the program's main window is
// closed; then it runs again.
class ClosingProgram
{
public:
    ClosingProgram() = default;
    // Initialize undoes Terminate, so later cases and tests run with an application that is not
    // closing.
    ~ClosingProgram() { Application->Initialize(); }
    ClosingProgram(const ClosingProgram&) = delete;
    ClosingProgram& operator=(const ClosingProgram&) = delete;
    // Terminate marks the application as closing. Each wait tried below then ends with its abort
    // or cancel text.
    void close() { Application->Terminate(); }
};

TEST_F(Psock, EveryWaitEndsWhenTheProgramIsClosing)
{
    // Each wait either is under way when the close comes, or starts after it. Every component bounds
    // its waits at 10 s and raises its own texts for that, so a wait that missed the close shows.
    enum class Wait
    {
        Lookup,
        Connect,
        Line,
        Send
    };
    const struct
    {
        const char* name;
        Wait wait;
        // True: the close comes before the operation starts. False: the close comes once waiting()
        // shows the wait is under way.
        bool closedBefore;
        Raised expected;
    } cases[] = {
        {"lookup under way", Wait::Lookup, false, {"ESockError", "Host Lookup Canceled"}},
        {"connect under way", Wait::Connect, false, {"ESockError", "Connection Canceled"}},
        {"connect to a listening peer, after the close",
         Wait::Connect,
         true,
         {"ESockError", "Connection Canceled"}},
        {"line from a silent peer", Wait::Line, false, {"EAbortError", "Socket readln aborted"}},
        {"line from a silent peer, after the close",
         Wait::Line,
         true,
         {"EAbortError", "Socket readln aborted"}},
        {"send into a full connection", Wait::Send, false, {"EAbortError", "Socket send aborted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        winsock::setResolver([gate](const std::string&) {
            gate->pass();
            return winsock::ResolveResult{0, {winsock::inet_addr("127.0.0.1")}};
        });
        ScriptedPeer silent(PeerScript().send("+OK ready\r\n").silence());
        ScriptedPeer full(PeerScript().hold().silence());
        StalledListener stalled;
        BoundedSock sock;
        int failedEvents = 0;
        sock.OnConnectionFailed = [&](TComponent*) { ++failedEvents; };
        std::function<void()> operation;
        std::function<bool()> waiting;
        bool timerOn = false;
        // 4 << 20 is 4 MiB, far more than a held peer's connection takes in. The send therefore
        // meets would-block and waits.
        const std::string data(4 << 20, 'o');
        switch (c.wait) {
        case Wait::Lookup:
            sock.Host = "held.example";
            operation = [&] { sock.Connect(); };
            waiting = [&] { return gate->arrived() == 1; };
            break;
        case Wait::Connect:
            sock.Host = "127.0.0.1";
            // After the close, the connect goes to a listening peer. Before it, the connect goes
            // to a listener whose handshake stalls, so it is surely still waiting.
            sock.Port = c.closedBefore ? silent.port() : stalled.port();
            operation = [&] { sock.Connect(); };
            sock.ReportLevel = 8;
            sock.OnStatus = [&](TComponent*, const std::string& text) {
                timerOn = timerOn || text == "Timer On";
            };
            waiting = [&] { return timerOn; };
            break;
        case Wait::Line:
            connectTo(sock, silent);
            ASSERT_EQ(readLine(sock), "+OK ready\r\n");
            operation = [&] { readLine(sock); };
            // An armed ReadLnTimer means ReadLn has begun waiting for its line.
            waiting = [&] { return sock.ReadLnTimer.Armed(); };
            break;
        case Wait::Send:
            connectTo(sock, full);
            operation = [&] { sock.SendBuffer(data.c_str(), 0); };
            // Would-block shows that the connection is full and the send waits for room.
            waiting = [&] { return sock.LastError == winsock::WSAEWOULDBLOCK; };
            break;
        }
        {
            ClosingProgram program;
            if (c.closedBefore)
                program.close();
            // Runs only in the cases closed during the wait, and only once waiting() turns true.
            WhenTrue close([&] { return !c.closedBefore && waiting(); }, [&] { program.close(); });
            EXPECT_EQ(raised(operation), c.expected);
            EXPECT_FALSE(sock.Canceled) << "the close is not a request of the component's own";
            // Only a connect that was under way has failed; the lookup ends before it.
            EXPECT_EQ(failedEvents, c.wait == Wait::Connect ? 1 : 0);
            if (c.wait == Wait::Line) {
                EXPECT_TRUE(sock.Connected) << "the caller decides what becomes of the connection";
            }
            // Nothing is sent while the program is closing, and nothing that was queued goes out.
            const std::int64_t queued = sock.OutBuffer.Size();
            // While the application is closing, even a short line aborts at once. OutBuffer is
            // compared with its size before the call, to show that the line was not queued.
            EXPECT_EQ(raised([&] { sock.Writeln("QUIT"); }), (Raised{"EAbortError", "Socket send aborted"}));
            EXPECT_EQ(sock.OutBuffer.Size(), queued);
            for (int i = 0; i < 5; ++i)
                Application->ProcessMessages();
        }
        // Only the Lookup case holds a lookup at the gate. Opening it and waiting for it lets that
        // lookup end before the resolver is cleared.
        gate->open();
        ASSERT_TRUE(eventually([] { return winsock::lookupsInFlight() == 0; }, 5000));
        winsock::setResolver(nullptr);
        if (c.wait == Wait::Line) {
            // TCP keeps the order: what the peer gets after the close is the first thing it gets.
            sock.Writeln("NEXT");
            // 6 bytes: NEXT plus CR LF.
            ASSERT_TRUE(silent.waitReceived(6));
            // The peer got only NEXT: the QUIT tried during the close never went out.
            EXPECT_EQ(silent.transcript(), "NEXT\r\n");
        }
    }
}

TEST_F(Psock, TimeOutZeroNeverArmsTheTimer)
{
    StalledListener stalled;
    TPowersock sock;
    // With TimeOut also 0, no limit applies to the connect.
    sock.ConnectTimeOut = 0;
    sock.Host = "127.0.0.1";
    sock.Port = stalled.port();
    sock.ReportLevel = 8;
    bool waiting = false;
    bool enabled = false;
    bool armed = true;
    sock.OnStatus = [&](TComponent*, const std::string& text) { waiting = waiting || text == "Timer On"; };
    WhenTrue look([&] { return waiting; },
                  [&] {
                      enabled = sock.TimeOutTimer.Enabled();
                      armed = sock.TimeOutTimer.Armed();
                      sock.Cancel();
                  });
    EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Connection Canceled"}));
    // The timer is enabled for the wait but never armed, so no deadline can pass and TimedOut
    // stays false. Only the Cancel ends the wait.
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(armed);
    EXPECT_FALSE(sock.TimedOut);
}

TEST_F(Psock, TimeOutLimitsTheLookupAndTheConnect)
{
    // The limit is TimeOut where it is set, and ConnectTimeOut where it is not.
    const struct
    {
        const char* name;
        std::int32_t timeOut;
        std::int32_t connectTimeOut;
    } limits[] = {{"TimeOut", 300, 60000}, {"ConnectTimeOut", 0, 300}};
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
        // The connect: the timer's Abort runs before the failure, and the abandoned connect is still
        // under way for the next Connect.
        {
            StalledListener stalled;
            BoundedSock sock;
            sock.TimeOut = limit.timeOut;
            sock.ConnectTimeOut = limit.connectTimeOut;
            int failedEvents = 0;
            sock.OnConnectionFailed = [&](TComponent*) { ++failedEvents; };
            std::vector<std::pair<WORD, std::string>> socketErrors;
            sock.OnSocketError = [&](TComponent*, WORD n, const std::string& text) {
                socketErrors.emplace_back(n, text);
            };
            sock.Host = "127.0.0.1";
            sock.Port = stalled.port();
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Connection Timed out"}));
            const double took = secondsSince(start);
            // At least 0.25 s for a 300 ms limit, with room for timer granularity. Under 5 s, so
            // the first row's 60 s ConnectTimeOut did not end it.
            EXPECT_GE(took, 0.25);
            EXPECT_LT(took, 5.0);
            // The timer ran with the limit in force, 300 ms in both rows, and is disabled
            // afterwards.
            EXPECT_EQ(sock.TimeOutTimer.Interval(), 300u);
            EXPECT_EQ(failedEvents, 1);
            EXPECT_EQ(sock.aborts, 1);
            EXPECT_TRUE(sock.TimedOut);
            EXPECT_FALSE(sock.TimeOutTimer.Enabled());

            // The connect is still under way on the same socket. A second Connect meets 10037,
            // which reaches OnSocketError once and is raised with its text.
            EXPECT_EQ(raised([&] { sock.Connect(); }),
                      (Raised{"ESockError", "10037:Operation already in progress"}));
            ASSERT_EQ(socketErrors.size(), 1u);
            EXPECT_EQ(socketErrors[0].first, 10037);
            // Disconnect leaves a fresh socket for the next row.
            sock.Disconnect();
        }
        // The lookup.
        {
            auto gate = std::make_shared<Gate>();
            winsock::setResolver([gate](const std::string&) {
                gate->pass();
                return winsock::ResolveResult{0, {winsock::inet_addr("127.0.0.1")}};
            });
            BoundedSock sock;
            sock.TimeOut = limit.timeOut;
            sock.ConnectTimeOut = limit.connectTimeOut;
            sock.Host = "slow.example";
            // The gate stays shut, so the same 300 ms limit ends the lookup. Abort is called once
            // for it, as for the connect.
            EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Host Lookup Timed Out"}));
            EXPECT_EQ(sock.aborts, 1);
            gate->open();
            // The held lookup is let go and awaited, so it cannot answer into the next row.
            ASSERT_TRUE(eventually([] { return winsock::lookupsInFlight() == 0; }, 5000));
            winsock::setResolver(nullptr);
        }
    }
    // A negative time-out cannot be a timer interval.
    for (const bool connectTimeOut : {false, true}) {
        ScriptedPeer peer(PeerScript().silence());
        TPowersock sock;
        (connectTimeOut ? sock.ConnectTimeOut : sock.TimeOut) = -1;
        // Either field set to -1 makes the connect raise a range check error.
        EXPECT_EQ(raised([&] { connectTo(sock, peer); }), (Raised{"Exception", "Range check error"}));
    }
}

TEST_F(Psock, ALateAnswerOfAnAbandonedLookupIsIgnored)
{
    // At the window: a lookup message of another task changes nothing.
    {
        TPowersock sock;
        // The component waits for the answer of task 7. The message's wParam names the task it
        // answers.
        sock.LookupTask = 7;
        sock.LookupDone = false;
        sock.EventOk = true;
        // MAKELPARAM puts 0 in the low word and the error in the high word. An answer for task 6
        // is ignored, leaving LookupDone and EventOk as they were.
        SendMessageA(sock.WindowHandle, LookupMessage, 6, MAKELPARAM(0, winsock::WSAHOST_NOT_FOUND));
        EXPECT_FALSE(sock.LookupDone);
        EXPECT_TRUE(sock.EventOk);
        // The same answer for task 7 is taken: the lookup is done and has failed.
        SendMessageA(sock.WindowHandle, LookupMessage, 7, MAKELPARAM(0, winsock::WSAHOST_NOT_FOUND));
        EXPECT_TRUE(sock.LookupDone);
        EXPECT_FALSE(sock.EventOk);
    }
    // End to end: the first lookup is abandoned, and answers (with another address) while the
    // second one waits; the second connect reaches its own address.
    ScriptedPeer peer(PeerScript().send("+OK second\r\n"));
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    winsock::setResolver([first, second](const std::string& name) {
        if (name == "first.example") {
            first->pass();
            // A different address from the second lookup's. A connect to it would show that the
            // abandoned answer had been used.
            return winsock::ResolveResult{0, {winsock::inet_addr("127.0.0.9")}};
        }
        second->pass();
        return winsock::ResolveResult{0, {winsock::inet_addr("127.0.0.1")}};
    });
    BoundedSock sock;
    sock.Port = peer.port();
    sock.Host = "first.example";
    WhenTrue cancel([&] { return first->arrived() == 1; }, [&] { sock.Cancel(); });
    EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"ESockError", "Host Lookup Canceled"}));

    sock.Host = "second.example";
    // While the second lookup is held, the first is released, so the abandoned answer arrives
    // first.
    WhenTrue openFirst([&] { return second->arrived() == 1; }, [&] { first->open(); });
    // The second is released only after the first has finished and one lookup remains in flight.
    // This fixes the order of the two answers.
    WhenTrue openSecond([&] { return openFirst.done() && winsock::lookupsInFlight() == 1; },
                        [&] { second->open(); });
    EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"nothing", ""}));
    EXPECT_TRUE(openSecond.done());
    EXPECT_EQ(sock.RemoteAddress.sin_addr.S_addr, winsock::inet_addr("127.0.0.1"));
    EXPECT_EQ(readLine(sock), "+OK second\r\n");
}

TEST_F(Psock, AConnectionMadeAndClosedWithinOneStepEndsTheConnectWait)
{
    // The handshake never completes on its own; the notices of a connection that opens and closes
    // again (plainly, or by a reset) arrive together, inside one wait step. The connect was made; the
    // read finds the connection gone.
    for (const WORD closeError : {WORD{0}, WORD{winsock::WSAECONNRESET}}) {
        SCOPED_TRACE(closeError);
        StalledListener stalled;
        BoundedSock sock;
        sock.Host = "127.0.0.1";
        sock.Port = stalled.port();
        sock.ReportLevel = 8;
        bool waiting = false;
        sock.OnStatus = [&](TComponent*, const std::string& text) {
            waiting = waiting || text == "Timer On";
        };
        WhenTrue notices(
            [&] { return waiting; },
            [&] {
                // Both notices go straight to the component's window with the current socket
                // handle, before the event loop runs again, so they are handled in one step.
                const WPARAM s = sock.SocketHandle;
                SendMessageA(sock.WindowHandle, SocketMessage, s, MAKELPARAM(winsock::FD_CONNECT, 0));
                SendMessageA(sock.WindowHandle, SocketMessage, s, MAKELPARAM(winsock::FD_CLOSE, closeError));
            });
        const auto start = std::chrono::steady_clock::now();
        // Connect returns without raising. Its connect notice came, even though the close notice
        // followed in the same step.
        EXPECT_EQ(raised([&] { sock.Connect(); }), (Raised{"nothing", ""}));
        // Under 5 s: the notices ended the wait, not BoundedSock's 10 s limit.
        EXPECT_LT(secondsSince(start), 5.0);
        EXPECT_FALSE(sock.Connected);
        EXPECT_EQ(raised([&] { readLine(sock); }), (Raised{"ESockError", "Connection closed"}));
    }
}

TEST_F(Psock, DisconnectAlwaysRaisesOnDisconnectAndLeavesAFreshSocket)
{
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "not connected");
        // The peer expects a line that never comes. So the end of the connection shows as its one
        // mismatch, and the peer can finish.
        ScriptedPeer peer(PeerScript().expect("nothing comes"));
        TPowersock sock;
        if (connected)
            connectTo(sock, peer);
        int disconnects = 0;
        sock.OnDisconnect = [&](TComponent* sender) {
            EXPECT_EQ(sender, &sock);
            ++disconnects;
        };
        const WORD before = sock.SocketHandle;
        const int open = winsock::openSocketCount();
        sock.Disconnect();
        EXPECT_EQ(disconnects, 1);
        EXPECT_FALSE(sock.Connected);
        // Disconnect closes the old socket and opens a new one, connected or not. So the handle
        // changes and the open count stays the same.
        EXPECT_NE(sock.SocketHandle, before);
        EXPECT_NE(sock.SocketHandle, kNoSocket);
        EXPECT_EQ(winsock::openSocketCount(), open);
        if (connected) {
            ASSERT_TRUE(peer.waitFinished());
            ASSERT_EQ(peer.mismatches().size(), 1u);
            EXPECT_NE(peer.mismatches()[0].find("end of the connection"), std::string::npos);
        }
    }
}

TEST_F(Psock, ALateCloseNoticeOfAnEndedConnectionDoesNotReachTheNext)
{
    // A server that closes right after its last reply; the client closes too and connects again at
    // once, as the check cycle does from one account to the next.
    for (int rounds = 0; rounds < 4; ++rounds) {
        SCOPED_TRACE(rounds);
        // Answers QUIT and then closes its end.
        ScriptedPeer first(PeerScript().replies({{"QUIT", "+OK bye\r\n", PeerReply::Close}}));
        ScriptedPeer second(PeerScript().send("+OK hello\r\n").expect("NEXT").send("+OK next\r\n"));
        BoundedSock sock;
        connectTo(sock, first);
        std::string reply;
        sock.Transaction("QUIT", reply);
        ASSERT_TRUE(first.waitFinished());
        // 0 to 3 rounds of the event loop before Disconnect vary whether the first connection's
        // close notice was handled before the next connect.
        for (int i = 0; i < rounds; ++i)
            Application->ProcessMessages();
        sock.Disconnect();
        EXPECT_EQ(raised([&] { connectTo(sock, second); }), (Raised{"nothing", ""}));
        // A close notice left from the first connection would have ended this read or the next
        // exchange with Connection closed.
        EXPECT_EQ(readLine(sock), "+OK hello\r\n");
        EXPECT_EQ(sock.Transaction("NEXT", reply), "+OK next\r\n");
    }
}

// ---- Reading lines

TEST_F(Psock, LinesComeBackWholeWithTheirOwnLineEnds)
{
    using namespace std::string_literals;
    const struct
    {
        const char* name;
        std::string bytes;
        // Sends the bytes one at a time, 1 ms apart, so that a line is built from many arrivals.
        bool oneByte;
        std::vector<std::string> lines;
    } cases[] = {
        {"a line in one-byte chunks", "+OK hello there\r\n", true, {"+OK hello there\r\n"}},
        {"several lines in one chunk", "one\r\ntwo\nthree\r\n", false, {"one\r\n", "two\n", "three\r\n"}},
        {"LF alone stays LF alone", "bare\n", false, {"bare\n"}},
        {"a NUL inside a line", "nul\0inside\r\n"s, false, {"nul\0inside\r\n"s}},
        {"a CR inside a line", "cr\rinside\n", true, {"cr\rinside\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerScript script;
        if (c.oneByte)
            script.oneByteChunks(1ms);
        ScriptedPeer peer(script.send(c.bytes));
        BoundedSock sock;
        connectTo(sock, peer);
        std::string all;
        for (const std::string& expected : c.lines) {
            const std::string line = readLine(sock);
            EXPECT_EQ(line, expected);
            all += line;
        }
        if (!c.oneByte) {
            EXPECT_EQ(inBuffer(sock), "") << "nothing left over";
        }
        // The joined lines equal the input: no byte was added, dropped or changed, including CR,
        // NUL and LF.
        EXPECT_EQ(all, c.bytes);
    }
}

TEST_F(Psock, TheNextLineOfAChunkIsReadWithoutWaiting)
{
    ScriptedPeer peer(PeerScript().send("first\r\nsecond\r\n"));
    BoundedSock sock;
    connectTo(sock, peer);
    EXPECT_EQ(readLine(sock), "first\r\n");
    EXPECT_EQ(inBuffer(sock), "second\r\n");
    // The rest of the chunk sits at the start of InBuffer, with the position at its end. The next
    // ReadLn finds it there without waiting on the socket.
    EXPECT_EQ(sock.InBuffer.Position(), sock.InBuffer.Size());
    EXPECT_EQ(readLine(sock), "second\r\n");
}

TEST_F(Psock, AFinalLineBeforeTheCloseIsStillRead)
{
    ScriptedPeer peer(PeerScript().send("+OK one\r\n+OK last\r\n").close());
    BoundedSock sock;
    connectTo(sock, peer);
    // Waits until the close is seen, so both lines must come from bytes buffered before it.
    ASSERT_TRUE(eventually([&] { return !sock.Connected; }, 5000));
    EXPECT_EQ(readLine(sock), "+OK one\r\n");
    EXPECT_EQ(readLine(sock), "+OK last\r\n");
    // Once the buffered lines are used up, the closed connection raises.
    EXPECT_EQ(raised([&] { readLine(sock); }), (Raised{"ESockError", "Connection closed"}));
}

TEST_F(Psock, AConnectionThatEndsInTheMiddleOfALineEndsTheWait)
{
    const struct
    {
        const char* name;
        PeerScript script;
    } cases[] = {
        {"closed", PeerScript().send("+OK half a li").close()},
        {"reset", PeerScript().send("+OK half a li").delay(50ms).reset()},
        {"closed before anything", PeerScript().close()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        BoundedSock sock; // its deadline is far off: the end of the connection must end the wait
        connectTo(sock, peer);
        EXPECT_EQ(raised([&] { readLine(sock); }), (Raised{"ESockError", "Connection closed"}));
        // The end of the connection also marks the component not connected. The half line is not
        // returned.
        EXPECT_FALSE(sock.Connected);
    }
}

TEST_F(Psock, ALineThatIsNotCompleteInTimeEndsTheReadAndTheConnection)
{
    const struct
    {
        const char* name;
        PeerScript script;
        // ReadLnTimeOut in ms. The trickling peer sends one byte every 50 ms for 10 s. A read that
        // ends near 600 ms shows that arriving bytes do not push the deadline back.
        int deadline;
    } cases[] = {
        {"silent server", PeerScript().send("+OK welcome\r\n").silence(), 300},
        {"trickling server",
         PeerScript().send("+OK welcome\r\n").oneByteChunks(50ms).send(std::string(200, 't')), 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        TPowersock sock;
        sock.ReadLnTimeOut = c.deadline;
        connectTo(sock, peer);
        EXPECT_EQ(readLine(sock), "+OK welcome\r\n");
        // The deadline is a timer message as well, so that it holds even for a wait that sleeps until
        // the next event.
        bool armed = false;
        sock.ReportLevel = 8;
        // The check is posted from the "ReadLn" status, so it runs once the wait has begun and the
        // deadline timer should be armed.
        sock.OnStatus = [&](TComponent*, const std::string& text) {
            if (text == "ReadLn")
                QTimer::singleShot(0, [&] { armed = sock.ReadLnTimer.Armed(); });
        };
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(raised([&] { readLine(sock); }), (Raised{"ESockError", "Read timed out"}));
        EXPECT_TRUE(armed);
        EXPECT_FALSE(sock.ReadLnTimer.Armed());
        const double took = secondsSince(start);
        // At most 10% under the deadline (at least 0.27 s for 300 ms) and at most 2 s over it.
        EXPECT_GE(took, c.deadline / 1000.0 * 0.9);
        EXPECT_LT(took, c.deadline / 1000.0 + 2.0);
        EXPECT_FALSE(sock.Connected) << "a late answer would be taken for the next one";
        // Bytes of the unfinished line are dropped along with the connection.
        EXPECT_EQ(sock.InBuffer.Size(), 0);
        EXPECT_TRUE(peer.waitFinished());
    }
}

TEST_F(Psock, ACountedReadTakesExactlyItsBytesWhateverTheyHold)
{
    using namespace std::string_literals;
    const struct
    {
        const char* name;
        PeerScript script;
        // Bytes to take. In the first row, 8 is a, CR, LF, b, NUL, c, LF, d, which leaves ")
        // tail\r\n" as the next line. kMaxUnread + 1 can never fit the unread bound and raises.
        std::size_t count;
        Raised expected;
        std::string bytes; // what the read returns
        std::string next;  // the line after it
    } cases[] = {
        {"line ends and NULs inside, one-byte chunks",
         PeerScript().oneByteChunks(1ms).send("a\r\nb\0c\nd) tail\r\n"s),
         8,
         {"nothing", ""},
         "a\r\nb\0c\nd"s,
         ") tail\r\n"},
        {"no line end at all", PeerScript().send("xyz\r\n"), 2, {"nothing", ""}, "xy", "z\r\n"},
        {"nothing asked", PeerScript().send("line\r\n"), 0, {"nothing", ""}, "", "line\r\n"},
        {"closed before the count",
         PeerScript().send("short").close(),
         6,
         {"ESockError", "Connection closed"},
         "",
         ""},
        {"more than can wait unread",
         PeerScript().send("x\r\n"),
         static_cast<std::size_t>(TPowersock::kMaxUnread) + 1,
         {"ESockError", "Too much data from the server"},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.script);
        BoundedSock sock;
        connectTo(sock, peer);
        std::string bytes;
        // ReadCount takes exactly count bytes as they come, line ends and NULs included, and
        // leaves the rest for the next read.
        EXPECT_EQ(raised([&] { sock.ReadCount(c.count, bytes); }), c.expected);
        if (c.expected.kind == "nothing") {
            EXPECT_EQ(bytes, c.bytes);
            EXPECT_EQ(readLine(sock), c.next) << "the line search starts after the counted bytes";
        }
    }
}

TEST_F(Psock, ALineMayNotGrowWithoutBound)
{
    // A read ends with Line too long once kMaxLineLength bytes have come without an LF. So limit -
    // 1 bytes plus the LF, limit bytes in all, still pass.
    const std::int64_t limit = TPowersock::kMaxLineLength;
    const struct
    {
        const char* name;
        std::string bytes;
        Raised expected;
    } cases[] = {
        {"just short of the limit",
         std::string(static_cast<std::size_t>(limit - 1), 'a') + "\n",
         {"nothing", ""}},
        {"the limit without a line end",
         std::string(static_cast<std::size_t>(limit), 'b') + "more\n",
         {"ESockError", "Line too long"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(PeerScript().send(c.bytes));
        BoundedSock sock;
        connectTo(sock, peer);
        std::string line;
        EXPECT_EQ(raised([&] { sock.ReadLn(line); }), c.expected);
        if (c.expected.kind == "nothing") {
            EXPECT_EQ(line, c.bytes);
            EXPECT_TRUE(sock.Connected);
        } else {
            // A line that is too long drops the connection and every byte held for it.
            EXPECT_FALSE(sock.Connected);
            EXPECT_EQ(sock.InBuffer.Size(), 0);
        }
    }
}

TEST_F(Psock, UnreadBytesStayWithinTheirBoundAndComeInAsLinesAreTaken)
{
    // Far more than the bound and every buffer of the connection: a server that could send it all would
    // have had it all taken in.
    const std::string line = std::string((256 << 10) - 2, 'f') + "\r\n";
    const std::size_t total = 64u << 20;
    ScriptedPeer peer(PeerScript().flood(line, total));
    BoundedSock sock;
    std::int64_t most = 0;
    // Records the largest amount of unread bytes seen after any arrival.
    sock.OnDataArrived = [&](TComponent*) { most = std::max(most, sock.InBuffer.Size()); };
    connectTo(sock, peer);

    // Nothing reads, as while a question is open: the pump stops at the bound, and the server with it.
    ASSERT_TRUE(eventually([&] { return sock.ReadHeld || peer.finished() > 0; }, 30000));
    // ReadHeld: the component stopped taking bytes from the socket when the bound was reached.
    EXPECT_TRUE(sock.ReadHeld);
    // The buffer stands exactly at the bound, not short of it.
    EXPECT_EQ(sock.InBuffer.Size(), TPowersock::kMaxUnread);
    EXPECT_EQ(peer.finished(), 0) << "the server could send everything";
    // The peer was stopped part way, because nothing more was taken in.
    EXPECT_LT(peer.sent(), total);

    // Taking the lines lets the rest in, every byte in order, and never more than the bound at a time.
    std::size_t taken = 0;
    for (std::size_t i = 0; i < total / line.size(); ++i) {
        const std::string got = readLine(sock);
        if (got != line) {
            ADD_FAILURE() << "line " << i << " differs: " << got.size() << " bytes";
            break;
        }
        taken += got.size();
    }
    EXPECT_EQ(taken, total);
    EXPECT_EQ(sock.InBuffer.Size(), 0);
    // Even while lines were taken and more came in, the unread bytes never went past the bound.
    EXPECT_LE(most, TPowersock::kMaxUnread);
    EXPECT_TRUE(peer.waitFinished());
}

// ---- Sending

TEST_F(Psock, WriteAndWritelnSendEveryByteOfTheirText)
{
    using namespace std::string_literals;
    enum class Call
    {
        Write,
        Writeln,
        SendBufferUpToItsNul // SendBuffer with length 0 reads its characters up to the first NUL
    };
    const struct
    {
        const char* name;
        Call call;
        std::string text;
        std::string sent;
    } cases[] = {
        {"Write sends a NUL as it stands", Call::Write, "abc\0def"s, "abc\0def"s},
        {"Writeln of a text with a NUL keeps its line end", Call::Writeln, "abc\0def"s, "abc\0def\r\n"s},
        {"Writeln ends with CR LF", Call::Writeln, "USER bob", "USER bob\r\n"},
        {"Write sends more than 16384 characters", Call::Write, std::string(20000, 'x'),
         std::string(20000, 'x')},
        {"Writeln of 16383 characters keeps its line end", Call::Writeln, std::string(16383, 'y'),
         std::string(16383, 'y') + "\r\n"},
        {"Writeln of a 20 KiB line keeps its line end", Call::Writeln, std::string(20 << 10, 'y'),
         std::string(20 << 10, 'y') + "\r\n"},
        {"SendBuffer of length 0 stops at the NUL", Call::SendBufferUpToItsNul, "abc\0def"s, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(PeerScript().silence());
        BoundedSock sock;
        connectTo(sock, peer);
        if (c.call == Call::Writeln)
            sock.Writeln(c.text);
        else if (c.call == Call::Write)
            sock.Write(c.text);
        else
            sock.SendBuffer(c.text.c_str(), 0);
        // The trailing END marks where the case's bytes end, so the wait for the received bytes
        // has an exact count.
        sock.Writeln("END");
        const std::string expected = c.sent + "END\r\n";
        ASSERT_TRUE(peer.waitReceived(expected.size()));
        EXPECT_EQ(peer.transcript(), expected);
        // SendDone and an empty OutBuffer show that every byte left the component.
        EXPECT_TRUE(sock.SendDone);
        EXPECT_EQ(sock.OutBuffer.Size(), 0);
    }
}

TEST_F(Psock, ACommandLongerThanOneBufferGetsItsReply)
{
    // Cut short, the command would go without its line end, and its reply would never come.
    const std::string command = "X-LONG " + std::string(20 << 10, 'c');
    ScriptedPeer peer(PeerScript().expect(command).send("+OK got it\r\n").silence());
    BoundedSock sock;
    connectTo(sock, peer);
    std::string reply;
    EXPECT_EQ(raised([&] { sock.Transaction(command, reply); }), (Raised{"nothing", ""}));
    EXPECT_EQ(reply, "+OK got it\r\n");
    EXPECT_TRUE(peer.mismatches().empty()) << peer.mismatches()[0];
}

TEST_F(Psock, ALargeSendGoesOutInRoundsWhenTheConnectionIsFull)
{
    ScriptedPeer peer(PeerScript().hold().silence());
    BoundedSock sock;
    connectTo(sock, peer);
    std::string data(4 << 20, 'z');
    // Marked bytes, one in the middle and one at the end, would show any byte skipped or sent
    // twice across the rounds.
    data[12345] = 'A';
    data[data.size() - 1] = 'Q';
    // The peer is released only after the first would-block, so the send must wait and then resume
    // where it stopped.
    WhenTrue release([&] { return sock.LastError == winsock::WSAEWOULDBLOCK; }, [&] { peer.release(); });
    sock.SendBuffer(data.c_str(), 0);
    EXPECT_TRUE(release.done()) << "the connection never filled";
    EXPECT_TRUE(sock.SendDone);
    EXPECT_EQ(sock.OutBuffer.Size(), 0);
    // BytesSent counts all 4 MiB, that is 4194304 bytes.
    EXPECT_EQ(sock.BytesSent, static_cast<std::int32_t>(data.size()));
    ASSERT_TRUE(peer.waitReceived(data.size()));
    EXPECT_TRUE(peer.transcript() == data);
}

TEST_F(Psock, BytesOfAnEndedConnectionNeverGoOutOnTheNext)
{
    ScriptedPeer held(PeerScript().hold().silence());
    ScriptedPeer next(PeerScript().silence());
    BoundedSock sock;
    connectTo(sock, held);
    const std::string data(4 << 20, 'o');
    // Cancel runs once the send waits on a full connection.
    WhenTrue cancel([&] { return sock.LastError == winsock::WSAEWOULDBLOCK; }, [&] { sock.Cancel(); });
    EXPECT_EQ(raised([&] { sock.SendBuffer(data.c_str(), 0); }),
              (Raised{"EAbortError", "Socket send aborted"}));
    EXPECT_FALSE(sock.Canceled) << "the aborted send clears the request";
    EXPECT_GT(sock.OutBuffer.Size(), 0) << "the unsent bytes stay queued until the connection ends";
    sock.Disconnect();
    // Disconnect empties the queue. So the next connection gets only NEXT, and no byte meant for
    // the first.
    EXPECT_EQ(sock.OutBuffer.Size(), 0);
    connectTo(sock, next);
    sock.Writeln("NEXT");
    ASSERT_TRUE(next.waitReceived(6));
    EXPECT_EQ(next.transcript(), "NEXT\r\n");
}

TEST_F(Psock, ASendThatCanNoLongerGoOutRaises)
{
    ScriptedPeer peer(PeerScript().close());
    BoundedSock sock;
    connectTo(sock, peer);
    // Waits until the component has seen the peer's close.
    ASSERT_TRUE(eventually([&] { return !sock.Connected; }, 5000));
    // The send on the closed connection raises 10057. Nothing stays queued, and SendDone stays
    // false.
    EXPECT_EQ(raised([&] { sock.Writeln("QUIT"); }), (Raised{"ESockError", "10057:Socket is not connected"}));
    EXPECT_EQ(sock.OutBuffer.Size(), 0);
    EXPECT_FALSE(sock.SendDone);
}

TEST_F(Psock, TransactionSendsALineAndReadsTheReplyAndItsNumber)
{
    ScriptedPeer peer(PeerScript().replies({{"A", "250 ok\r\n"},
                                            {"B", "+OK 2 320\r\n"},
                                            {"C", "32767 largest\r\n"},
                                            {"D", "32768 too large\r\n"},
                                            {"E", "99999999999 far too large\r\n"},
                                            {"F", "0042x\n"},
                                            {"G", "-ERR no\r\n"}}));
    BoundedSock sock;
    connectTo(sock, peer);
    const struct
    {
        const char* command;
        const char* reply;
        // The reply's leading decimal number when it fits a signed 16-bit value. 32767 passes,
        // while 32768 and the 11-digit number give 0. "0042x" gives 42, and a reply that does not
        // start with a digit gives 0.
        std::int16_t number;
    } cases[] = {
        {"A", "250 ok\r\n", 250},
        {"B", "+OK 2 320\r\n", 0},
        {"C", "32767 largest\r\n", 32767},
        {"D", "32768 too large\r\n", 0},
        {"E", "99999999999 far too large\r\n", 0},
        {"F", "0042x\n", 42},
        {"G", "-ERR no\r\n", 0},
    };
    std::string transcript;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string reply;
        EXPECT_EQ(sock.Transaction(c.command, reply), c.reply);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(sock.LastReply, c.reply);
        EXPECT_EQ(sock.ReplyNumber, c.number);
        transcript += std::string(c.command) + "\r\n";
    }
    // The peer got each command once, in order, each ending with CR LF.
    EXPECT_EQ(peer.transcript(), transcript);
}

TEST_F(Psock, TransferReportsCountTheBytesAndRaiseThePacketEvents)
{
    ScriptedPeer peer(PeerScript().replies({{"PING", "+OK pong\r\n"}}));
    BoundedSock sock;
    sock.TransferReports = true;
    int received = 0;
    int sent = 0;
    sock.OnPacketRecvd = [&](TComponent* sender) {
        EXPECT_EQ(sender, &sock);
        ++received;
    };
    sock.OnPacketSent = [&](TComponent*) { ++sent; };
    connectTo(sock, peer);
    std::string reply;
    sock.Transaction("PING", reply);
    // 10 bytes received for "+OK pong\r\n", and 6 sent for "PING\r\n".
    EXPECT_EQ(sock.BytesReceived, 10);
    EXPECT_EQ(sock.BytesSent, 6);
    // At least one receive event, since the reply may come in more than one packet.
    EXPECT_GE(received, 1);
    EXPECT_EQ(sent, 1);
}

// ---- Status reports

TEST_F(Psock, StatusTextsReachTheHandlerByTheirLevel)
{
    const std::vector<std::string> level8 = {
        "Connecting",           "Resolve Host", "Timer On",      "Timer Off",
        "Transaction",          "Writeln",      "Write",         "ReadLn",
        "WriteFromStream",      "ReadToStream", "Disconnecting", "Sending Buffer",
        "Request Close Socket", "+OK hi\r\n"};
    const struct
    {
        // The levels tried: 0 reports nothing and 1 only the reply. 4 adds the buffer and close
        // texts, 8 the operation texts, and 16 the error manager's check.
        std::int32_t level;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        bool exactly;
    } cases[] = {
        {0, {}, {}, true},
        {1, {"+OK hi\r\n"}, {}, true},
        {4,
         {"Sending Buffer", "Request Close Socket", "+OK hi\r\n"},
         {"Connecting", "Write", "ReadLn"},
         false},
        {8, level8, {"Checking Error In Error Manager"}, false},
        {16, {"Checking Error In Error Manager", "Connecting", "ReadLn"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ScriptedPeer peer(PeerScript().replies({{"HELLO", "+OK hi\r\n"}}));
        BoundedSock sock;
        sock.ReportLevel = c.level;
        std::vector<std::string> seen;
        sock.OnStatus = [&](TComponent* sender, const std::string& text) {
            EXPECT_EQ(sender, &sock);
            seen.push_back(text);
        };
        connectTo(sock, peer);
        std::string reply;
        sock.Transaction("HELLO", reply);
        sock.Disconnect();
        if (c.exactly) {
            EXPECT_EQ(seen, c.present);
        }
        for (const std::string& text : c.present)
            EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << "missing: " << text;
        for (const std::string& text : c.absent)
            EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << "not expected: " << text;
        // LastStatus holds the last text passed to the handler, or stays empty when none was.
        EXPECT_EQ(sock.LastStatus, seen.empty() ? "" : seen.back());
    }
}

// ---- The wait step: sleeping until the next event

namespace
{
// Posts a call that posts the next one, `depth` calls in all; the last runs `action`.
void postChain(int depth, const std::function<void()>& action)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [depth, action] {
            // depth 1 runs action in the first posted call. depth 3 runs it only in the third,
            // each call a fresh queued message.
            if (depth <= 1)
                action();
            else
                postChain(depth - 1, action);
        },
        Qt::QueuedConnection);
}
} // namespace

TEST_F(Psock, AWaitForASilentServerCostsNoProcessorTime)
{
    ScriptedPeer peer(PeerScript().send("+OK ready\r\n").silence());
    TPowersock sock;
    sock.ReadLnTimeOut = 3000;
    connectTo(sock, peer);
    ASSERT_EQ(readLine(sock), "+OK ready\r\n");

    // RUSAGE_THREAD counts this thread's processor time only, leaving out the peer's threads.
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([&] { readLine(sock); }), (Raised{"ESockError", "Read timed out"}));
    const double wall = secondsSince(start);
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    // At least 2.7 s of the 3 s deadline, so the wait measured really lasted.
    EXPECT_GE(wall, 2.7);
    // Polling every 2 ms costs about 1% of a core; sleeping until an event costs next to nothing.
    EXPECT_LE(cpu / wall, 0.002) << cpu << " s of processor time in " << wall << " s";
}

TEST_F(Psock, ASilentTlsHandshakeCostsNoProcessorTimeAndEndsAtTheLineDeadline)
{
    // The trust store is read once, at the first handshake: not part of the wait.
    {
        ScriptedPeer closing(PeerScript().close());
        TPowersock first;
        connectTo(first, closing);
        // The outcome is not checked. This handshake only gets the one-time reading of the trust
        // store done before the measured wait.
        raised([&] { first.StartTls(closing.address(), "x:1"); });
    }
    ScriptedPeer peer(PeerScript().silence());
    TPowersock sock;
    sock.ReadLnTimeOut = 3000;
    connectTo(sock, peer);

    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    // The handshake wait is bounded by ReadLnTimeOut, 3 s here.
    EXPECT_EQ(raised([&] { sock.StartTls(peer.address(), "x:1"); }),
              (Raised{"ESockError", "TLS handshake failed: timed out"}));
    const double wall = secondsSince(start);
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    EXPECT_GE(wall, 2.7);
    EXPECT_LE(cpu / wall, 0.002) << cpu << " s of processor time in " << wall << " s";
    EXPECT_FALSE(sock.Connected) << "a connection whose handshake failed is dropped";
    EXPECT_FALSE(sock.Secure);
}

TEST_F(Psock, CancelEndsAWaitingTlsHandshake)
{
    ScriptedPeer peer(PeerScript().silence());
    TPowersock sock;
    connectTo(sock, peer);
    // Cancel after 50 ms, while StartTls waits for the silent peer.
    QTimer::singleShot(50, [&] { sock.Cancel(); });
    // A cancelled handshake raises the read-abort text. The connection is not made secure.
    EXPECT_EQ(raised([&] { sock.StartTls(peer.address(), "x:1"); }),
              (Raised{"EAbortError", "Socket readln aborted"}));
    EXPECT_FALSE(sock.Secure);
}

TEST_F(Psock, AWaitEndsAsSoonAsAPostedMessageHasSetItsCondition)
{
    // The cancel comes from a chain of posted calls that a timer starts while the operation waits; no
    // further event follows it, so a wait step that slept after handling it would sleep to the end.
    enum class Wait
    {
        Line,
        Connect
    };
    const struct
    {
        const char* name;
        Wait wait;
        int depth;
        Raised expected;
    } cases[] = {
        {"line, one posted call", Wait::Line, 1, {"EAbortError", "Socket readln aborted"}},
        {"line, a chain of three", Wait::Line, 3, {"EAbortError", "Socket readln aborted"}},
        {"connect, one posted call", Wait::Connect, 1, {"ESockError", "Connection Canceled"}},
        {"connect, a chain of three", Wait::Connect, 3, {"ESockError", "Connection Canceled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(PeerScript().send("+OK ready\r\n").silence());
        StalledListener stalled;
        TPowersock sock;
        // 5 s limits, so an end under 2 s can only come from the cancel.
        sock.ReadLnTimeOut = 5000;
        sock.TimeOut = 5000;
        if (c.wait == Wait::Line) {
            connectTo(sock, peer);
            ASSERT_EQ(readLine(sock), "+OK ready\r\n");
        } else {
            sock.Host = "127.0.0.1";
            sock.Port = stalled.port();
        }
        // The timer starts the chain during the wait. Only the last posted call cancels, and no
        // event follows it.
        QTimer::singleShot(50, [&] { postChain(c.depth, [&] { sock.Cancel(); }); });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(raised([&] {
                      if (c.wait == Wait::Line)
                          readLine(sock);
                      else
                          sock.Connect();
                  }),
                  c.expected);
        EXPECT_LT(secondsSince(start), 2.0);
    }
}

TEST_F(Psock, AWaitThatAnotherExchangeInterruptsStillTakesItsLine)
{
    // A handler run inside the outer read makes a whole exchange on a second socket. The outer line
    // comes either while that exchange waits (and is read into the outer socket meanwhile) or after it.
    const struct
    {
        const char* name;
        std::chrono::milliseconds outerLineAfter;
        std::chrono::milliseconds innerReplyAfter;
    } cases[] = {
        {"outer line during the inner exchange", 100ms, 400ms},
        {"outer line after the inner exchange", 400ms, 50ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer outerPeer(
            PeerScript().send("+OK outer\r\n").delay(c.outerLineAfter).send("+OK line\r\n"));
        ScriptedPeer innerPeer(
            PeerScript().send("+OK inner\r\n").expect("NOOP").delay(c.innerReplyAfter).send("+OK noop\r\n"));
        TPowersock outer;
        TPowersock inner;
        outer.ReadLnTimeOut = 5000;
        inner.ReadLnTimeOut = 5000;
        connectTo(outer, outerPeer);
        ASSERT_EQ(readLine(outer), "+OK outer\r\n");

        std::string innerGreeting;
        std::string innerReply;
        Raised innerRaised;
        // Runs inside the outer ReadLn's wait, as a handler would. It makes a full connect and
        // exchange on the inner socket.
        QTimer::singleShot(10, [&] {
            innerRaised = raised([&] {
                connectTo(inner, innerPeer);
                inner.ReadLn(innerGreeting);
                inner.Transaction("NOOP", innerReply);
            });
        });
        const auto start = std::chrono::steady_clock::now();
        // The outer read must still return its own line after the inner exchange, whether that
        // line came during it or after it.
        EXPECT_EQ(readLine(outer), "+OK line\r\n");
        EXPECT_LT(secondsSince(start), 2.0) << "the outer read waited for an event after its line had come";
        EXPECT_EQ(innerRaised, (Raised{"nothing", ""}));
        EXPECT_EQ(innerGreeting, "+OK inner\r\n");
        EXPECT_EQ(innerReply, "+OK noop\r\n");
    }
}

TEST_F(Psock, AReadNestedOnTheSameSocketLeavesTheOuterReadItsOwnDeadline)
{
    // The inner read (started by a handler inside the outer one) takes over the deadline timer. Once it
    // has its line, the outer read, which gets nothing more, must still end at its own deadline: at
    // once when that has passed meanwhile.
    const struct
    {
        const char* name;
        std::chrono::milliseconds innerLineAfter;
        // The outer deadline in ms. In the second row, 300 ms pass while the inner read still
        // waits for its 700 ms line. So the outer read ends soon after the inner one, at 0.6 s or
        // later.
        int outerDeadline;
        double earliest;
        double latest;
    } cases[] = {
        {"the inner read ends before the outer deadline", 100ms, 800, 0.7, 1.6},
        {"the inner read outlasts the outer deadline", 700ms, 300, 0.6, 1.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(
            PeerScript().send("+OK ready\r\n").delay(c.innerLineAfter).send("+OK inner\r\n").silence());
        TPowersock sock;
        connectTo(sock, peer);
        ASSERT_EQ(readLine(sock), "+OK ready\r\n");

        std::string innerLine;
        QTimer::singleShot(10, [&] {
            // The inner read sets its own 5 s limit before reading and takes over the deadline
            // timer.
            sock.ReadLnTimeOut = 5000;
            innerLine = readLine(sock);
        });
        // A fault shows as a cancelled read rather than as a hung test.
        QTimer safety;
        safety.setSingleShot(true);
        QObject::connect(&safety, &QTimer::timeout, [&] { sock.Cancel(); });
        safety.start(4000);
        // Set after the inner read is scheduled but before the outer read starts, so the outer
        // read begins with this deadline.
        sock.ReadLnTimeOut = c.outerDeadline;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(raised([&] { readLine(sock); }), (Raised{"ESockError", "Read timed out"}));
        const double took = secondsSince(start);
        // The inner read got its line even though the outer read then timed out.
        EXPECT_EQ(innerLine, "+OK inner\r\n");
        EXPECT_GE(took, c.earliest);
        EXPECT_LT(took, c.latest);
        // No deadline is left armed once both reads have ended.
        EXPECT_FALSE(sock.ReadLnTimer.Armed());
    }
}
