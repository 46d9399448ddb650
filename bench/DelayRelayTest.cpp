// The benchmark's delaying relay: bytes pass both ways unchanged and in order, an exchange through it
// takes at least its round trip, it counts the round trips a client waited for, and the server
// without pipelining loses exactly the PIPELINING line of a CAPA reply.
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ostream>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/DelayRelay.h"

namespace
{
using namespace std::chrono_literals;

// Owns a descriptor and closes it when destroyed; both timeouts are set even on the default -1.
class Socket
{
public:
    explicit Socket(int fd = -1) : m_fd(fd)
    {
        // Every read and write in these tests is bounded.
        const timeval bound{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    }
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

    // Stops silently on an error or a timeout, so a short send shows up only in what the peer
    // receives.
    void sendAll(const std::string& bytes) const
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }
    void endSending() const { ::shutdown(m_fd, SHUT_WR); }
    // Up to count bytes, fewer when the peer closes or a read times out.
    std::string receive(std::size_t count = SIZE_MAX) const
    {
        std::string bytes;
        char buffer[65536];
        // Ends at count bytes, at the peer's close (0) or at a timeout (-1). Capping each recv at
        // what is still wanted leaves later bytes in the socket for the next receive.
        while (bytes.size() < count) {
            const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    int m_fd;
};

// Port 0 lets bind choose a free port, which getsockname then reports.
sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

// A server on 127.0.0.1 and a relay in front of it; the client connection goes through the relay.
struct Link
{
    // The server listens before the relay is made, so the relay's settings can name its port. The
    // relay connects upstream when it accepts the client, which lets the accept below return.
    explicit Link(std::chrono::milliseconds roundTrip, bool dropPipelining = false)
        : listener(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in sa = loopback(0);
        socklen_t length = sizeof sa;
        if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listener.fd(), 4) != 0 ||
            ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&sa), &length))
            throw std::runtime_error("no listening socket");
        DelayRelaySettings settings;
        settings.serverPort = ntohs(sa.sin_port);
        settings.roundTrip = roundTrip;
        settings.dropPipelining = dropPipelining;
        relay = std::make_unique<DelayRelay>(settings);
        const sockaddr_in to = loopback(relay->port());
        if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot reach the relay");
        server = std::make_unique<Socket>(::accept(listener.fd(), nullptr, nullptr));
    }

    Socket listener;
    std::unique_ptr<DelayRelay> relay;
    // Members are built in declaration order, so this socket exists before the constructor body
    // connects it. They are destroyed in reverse, so the relay's thread stops before the listener
    // closes.
    Socket client{::socket(AF_INET, SOCK_STREAM, 0)};
    std::unique_ptr<Socket> server;
};

// A fixed seed makes a failing run repeat; each byte is the low eight bits of one generator
// output.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST(DelayRelayTest, ForwardsBothWaysUnchangedAndInOrder)
{
    Link link(2ms);
    // Different seeds and sizes for the two directions, so bytes crossing over or truncated in
    // either one cannot still compare equal.
    const std::string up = randomBytes(3 << 20, 1);
    const std::string down = randomBytes(2 << 20, 2);
    // Both ways at once, each side writing while the other reads, so that neither waits on the other.
    std::string atServer;
    std::thread serverSide([&] {
        std::thread writer([&] {
            link.server->sendAll(down);
            link.server->endSending();
        });
        // Reads until the relay passes on the client's end of sending.
        atServer = link.server->receive();
        writer.join();
    });
    std::thread clientWriter([&] {
        link.client.sendAll(up);
        link.client.endSending();
    });
    const std::string atClient = link.client.receive();
    clientWriter.join();
    serverSide.join();
    EXPECT_TRUE(atServer == up) << atServer.size() << " bytes of " << up.size();
    EXPECT_TRUE(atClient == down) << atClient.size() << " bytes of " << down.size();
}

TEST(DelayRelayTest, AnExchangeTakesAtLeastTheRoundTrip)
{
    Link link(80ms);
    // Each of three exchanges in a row is held half the round trip each way, so each must take at
    // least 80 ms, not just the first.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        link.client.sendAll("NOOP\r\n");
        ASSERT_EQ(link.server->receive(6), "NOOP\r\n");
        link.server->sendAll("+OK\r\n");
        ASSERT_EQ(link.client.receive(5), "+OK\r\n");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
    }
}

// Commands sent on before their answers came cost one round trip with the first; bytes that nothing
// answers cost none.
TEST(DelayRelayTest, CountsTheRoundTripsTheClientWaitedFor)
{
    Link link(40ms);
    // The relay counts only when the server's bytes reach a client that has sent since they last
    // did. The greeting comes before the client sends, so it counts 0. Two pipelined NOOPs
    // answered together count 1. LOGOUT and its answer make 2, and the trailing "bye" that nothing
    // answers leaves it at 2.
    link.server->sendAll("* OK ready\r\n");
    ASSERT_EQ(link.client.receive(12), "* OK ready\r\n");
    EXPECT_EQ(link.relay->roundTrips(), 0) << "a greeting answers nothing";
    link.client.sendAll("A1 NOOP\r\n");
    link.client.sendAll("A2 NOOP\r\n");
    ASSERT_EQ(link.server->receive(18), "A1 NOOP\r\nA2 NOOP\r\n");
    link.server->sendAll("A1 OK\r\nA2 OK\r\n");
    ASSERT_EQ(link.client.receive(14), "A1 OK\r\nA2 OK\r\n");
    // The count rises before the relay sends the bytes on, so it is already 1 once receive
    // returns.
    EXPECT_EQ(link.relay->roundTrips(), 1);
    link.client.sendAll("A3 LOGOUT\r\n");
    ASSERT_EQ(link.server->receive(11), "A3 LOGOUT\r\n");
    link.server->sendAll("A3 OK\r\n");
    ASSERT_EQ(link.client.receive(7), "A3 OK\r\n");
    link.client.sendAll("bye");
    ASSERT_EQ(link.server->receive(3), "bye");
    EXPECT_EQ(link.relay->roundTrips(), 2);
}

struct FilterCase
{
    const char* name;
    bool dropPipelining;
    std::string commands;
    std::vector<std::string> replies; // sent one after another, so a line may come in two pieces
    std::string expected;             // what the client receives
};

// Makes gtest print a case by its name rather than by its byte strings.
void PrintTo(const FilterCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string kGreeting = "+OK ready\r\n";
const std::string kCapaBefore = "+OK list follows\r\nTOP\r\nUIDL\r\n";
// Capabilities that only contain the word must survive; only a line equal to PIPELINING is taken
// out.
const std::string kCapaAfter = "XPIPELINING\r\nPIPELINING2\r\nSASL PLAIN\r\n.\r\n";
// A header line reading PIPELINING sits in a TOP reply, which is not a capability list and must
// pass unchanged.
const std::string kTopWithPipeliningLine = "+OK\r\nFrom: a@b\r\nPIPELINING\r\nSubject: x\r\n.\r\n";

// The first case splits the line as "PIPE" and "lining" across two sends, so it is matched only as
// a whole line and regardless of case. A refused CAPA ends at its -ERR line, so the following TOP
// reply keeps its line. A LIST with an argument answers in one line, which keeps the lowercase
// capa reply after it in step.
const FilterCase kFilterCases[] = {
    {"CapaLineDroppedAnyCase",
     true,
     "CAPA\r\n",
     {kGreeting + kCapaBefore + "PIPE", "lining\r\n" + kCapaAfter},
     kGreeting + kCapaBefore + kCapaAfter},
    {"CapaLineKeptWithoutTheOption",
     false,
     "CAPA\r\n",
     {kGreeting + kCapaBefore + "PIPELINING\r\n" + kCapaAfter},
     kGreeting + kCapaBefore + "PIPELINING\r\n" + kCapaAfter},
    {"HeaderLineInTopReplyPasses",
     true,
     "TOP 1 0\r\n",
     {kGreeting + kTopWithPipeliningLine},
     kGreeting + kTopWithPipeliningLine},
    {"OnlyTheCapaReplyOfPipelinedCommands",
     true,
     "CAPA\r\nTOP 1 0\r\nquit\r\n",
     {kGreeting + kCapaBefore + "PIPELINING\r\n" + kCapaAfter + kTopWithPipeliningLine + "+OK bye\r\n"},
     kGreeting + kCapaBefore + kCapaAfter + kTopWithPipeliningLine + "+OK bye\r\n"},
    {"RefusedCapaIsOneLine",
     true,
     "CAPA\r\nTOP 1 0\r\n",
     {kGreeting + "-ERR no capabilities\r\n" + kTopWithPipeliningLine},
     kGreeting + "-ERR no capabilities\r\n" + kTopWithPipeliningLine},
    {"ListOfOneMessageIsOneLine",
     true,
     "LIST 1\r\ncapa\r\nLIST\r\n",
     {kGreeting + "+OK 1 300\r\n" + kCapaBefore + "PIPELINING\r\n" + kCapaAfter + "+OK\r\n1 300\r\n.\r\n"},
     kGreeting + "+OK 1 300\r\n" + kCapaBefore + kCapaAfter + "+OK\r\n1 300\r\n.\r\n"},
    {"LastLineWithoutLineEndPasses", true, "QUIT\r\n", {kGreeting + "+OK bye"}, kGreeting + "+OK bye"},
};

class DelayRelayFilterTest : public testing::TestWithParam<FilterCase>
{
};

TEST_P(DelayRelayFilterTest, DropsOnlyTheCapabilityLine)
{
    const FilterCase& c = GetParam();
    // Without dropPipelining the relay forwards the case's bytes untouched.
    Link link(2ms, c.dropPipelining);
    link.client.sendAll(c.commands);
    link.client.endSending();
    // The server answers once it has every command, as the relay sees a reply after its command.
    ASSERT_EQ(link.server->receive(), c.commands);
    // The pauses between pieces are there so a reply split across two sends reaches the relay in
    // separate reads.
    for (const std::string& piece : c.replies) {
        link.server->sendAll(piece);
        std::this_thread::sleep_for(10ms);
    }
    // Closing the server's side makes the relay hand over any last line without its line end, then
    // close the client's side, which ends the receive below.
    link.server->endSending();
    EXPECT_EQ(link.client.receive(), c.expected);
}

// Each instance is named after its case, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, DelayRelayFilterTest, testing::ValuesIn(kFilterCases),
                         [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });
} // namespace
