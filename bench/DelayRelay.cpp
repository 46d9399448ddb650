#include "bench/DelayRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// A socket or event descriptor, closed with its owner.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

sockaddr_in loopbackAddress(const std::string& address, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 || (ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("the relay uses loopback addresses only, not " + address);
    return sa;
}

// The relay must add no wait of its own: every byte goes out when it falls due, without Nagle's
// algorithm holding back a small write for the acknowledgement of the one before.
void setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string withoutLineEnd(const std::string& line)
{
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Follows one POP3 connection in plain text to tell which of the server's lines belong to a CAPA
// reply, and takes the PIPELINING line out of it. Replies come in the order of the commands, so the
// commands the client sent are queued as they pass, and each status line from the server answers the
// oldest one; whether a positive answer is followed by lines up to "." depends on that command.
class CapaFilter
{
public:
    void clientBytes(const char* data, std::size_t size)
    {
        m_client.append(data, size);
        std::size_t start = 0;
        for (std::size_t end; (end = m_client.find('\n', start)) != std::string::npos; start = end + 1)
            clientLine(m_client.substr(start, end + 1 - start));
        m_client.erase(0, start);
    }

    // The bytes to pass on to the client; a line is passed once it is complete.
    std::string serverBytes(const char* data, std::size_t size)
    {
        m_server.append(data, size);
        std::string out;
        std::size_t start = 0;
        for (std::size_t end; !m_tls && (end = m_server.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = m_server.substr(start, end + 1 - start);
            if (keep(line))
                out += line;
        }
        m_server.erase(0, start);
        return out;
    }

    // At the server's end: a last line without its line end goes out as it is.
    std::string rest() { return std::exchange(m_server, {}); }

    // The server accepted STLS: what follows is TLS, which cannot be changed.
    bool turnedToTls() const { return m_tls; }

private:
    enum class Reply
    {
        Single,    // one status line
        Multi,     // after +OK, lines up to "."
        Capa,      // as Multi, and the lines are capabilities
        StartTls,  // after +OK, TLS
        Challenge, // SASL: "+ " lines, each answered by a line from the client, until a status line
    };

    void clientLine(const std::string& line)
    {
        if (m_responsesOwed > 0) {
            --m_responsesOwed; // a SASL response, not a command
            return;
        }
        const std::string text = withoutLineEnd(line);
        const std::size_t space = text.find(' ');
        const std::string command = upper(text.substr(0, space));
        const bool argument =
            space != std::string::npos && text.find_first_not_of(' ', space) != std::string::npos;
        Reply reply = Reply::Single;
        if (command == "CAPA")
            reply = Reply::Capa;
        else if (command == "TOP" || command == "RETR" ||
                 ((command == "LIST" || command == "UIDL") && !argument))
            reply = Reply::Multi;
        else if (command == "STLS")
            reply = Reply::StartTls;
        else if (command == "AUTH" && argument)
            reply = Reply::Challenge;
        m_awaited.push_back(reply);
    }

    bool keep(const std::string& line)
    {
        if (!m_greeted) {
            m_greeted = true;
            return true;
        }
        if (m_inMulti) {
            if (line == ".\r\n" || line == ".\n") {
                m_inMulti = false;
                m_inCapa = false;
                return true;
            }
            return !(m_inCapa && upper(withoutLineEnd(line)) == "PIPELINING");
        }
        if (m_awaited.empty())
            return true; // nothing asked for it: a server's own line, passed as it is
        const Reply reply = m_awaited.front();
        if (reply == Reply::Challenge && line.rfind("+ ", 0) == 0) {
            ++m_responsesOwed;
            return true;
        }
        m_awaited.pop_front();
        if (line.rfind("+OK", 0) != 0)
            return true;
        m_inMulti = reply == Reply::Multi || reply == Reply::Capa;
        m_inCapa = reply == Reply::Capa;
        m_tls = reply == Reply::StartTls;
        return true;
    }

    std::string m_client;
    std::string m_server;
    std::deque<Reply> m_awaited;
    int m_responsesOwed = 0;
    bool m_greeted = false;
    bool m_inMulti = false;
    bool m_inCapa = false;
    bool m_tls = false;
};

// One direction of a connection: bytes read from one socket wait until they fall due, then go out
// through the other.
struct Flow
{
    struct Chunk
    {
        Clock::time_point due;
        std::string bytes;
    };
    std::deque<Chunk> held;
    std::size_t heldBytes = 0;
    std::string out; // fallen due, not yet taken by the socket
    bool readDone = false;
    bool endSent = false;

    // A slow reader holds back the sender rather than the relay's memory growing without bound.
    bool mayRead() const { return !readDone && heldBytes + out.size() < (8u << 20); }
};

struct Connection
{
    Fd client;
    Fd server;
    Flow up;   // client to server
    Flow down; // server to client
    std::unique_ptr<CapaFilter> filter;
    bool broken = false;
    // The server's bytes have reached the client since it last sent (or it has sent nothing yet).
    bool answered = true;

    bool finished() const { return broken || (up.endSent && down.endSent); }
};
} // namespace

struct DelayRelay::State
{
    DelayRelaySettings settings;
    sockaddr_in server{};
    Fd listener;
    Fd wake;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> roundTrips{0};
    std::list<Connection> connections;
    std::thread thread;

    Clock::duration halfTrip() const
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(settings.roundTrip) / 2);
    }

    void accept()
    {
        for (;;) {
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (client.get() < 0)
                return;
            setNoDelay(client.get());
            // A connection the server refuses is closed at once, as the server itself would close it.
            Fd upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (upstream.get() < 0)
                continue;
            setNoDelay(upstream.get());
            if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
                continue;
            const int flags = ::fcntl(upstream.get(), F_GETFL);
            ::fcntl(upstream.get(), F_SETFL, flags | O_NONBLOCK);
            Connection& c = connections.emplace_back();
            c.client = std::move(client);
            c.server = std::move(upstream);
            if (settings.dropPipelining)
                c.filter = std::make_unique<CapaFilter>();
        }
    }

    void read(Connection& c, bool fromClient)
    {
        Flow& flow = fromClient ? c.up : c.down;
        char buffer[65536];
        const ssize_t n = ::recv(fromClient ? c.client.get() : c.server.get(), buffer, sizeof buffer, 0);
        if (n < 0) {
            c.broken = !wouldBlock(errno);
            return;
        }
        if (fromClient && n > 0)
            c.answered = false;
        Flow::Chunk chunk{Clock::now() + halfTrip(), {}};
        if (n == 0) {
            flow.readDone = true;
            if (c.filter && !fromClient)
                chunk.bytes = c.filter->rest();
        } else if (!c.filter) {
            chunk.bytes.assign(buffer, static_cast<std::size_t>(n));
        } else if (fromClient) {
            c.filter->clientBytes(buffer, static_cast<std::size_t>(n));
            chunk.bytes.assign(buffer, static_cast<std::size_t>(n));
        } else {
            chunk.bytes = c.filter->serverBytes(buffer, static_cast<std::size_t>(n));
            if (c.filter->turnedToTls()) {
                c.broken = true;
                return;
            }
        }
        flow.heldBytes += chunk.bytes.size();
        flow.held.push_back(std::move(chunk));
    }

    void flush(Connection& c, Flow& flow, int to)
    {
        while (!flow.out.empty()) {
            const ssize_t n = ::send(to, flow.out.data(), flow.out.size(), MSG_NOSIGNAL);
            if (n < 0) {
                c.broken = !wouldBlock(errno);
                return;
            }
            flow.out.erase(0, static_cast<std::size_t>(n));
        }
    }

    // Moves what has fallen due to the outgoing bytes and sends them; an end that has fallen due is
    // passed on once every byte before it is out.
    void deliver(Connection& c, Flow& flow, int to, Clock::time_point now)
    {
        if (c.broken)
            return;
        while (!flow.held.empty() && flow.held.front().due <= now) {
            Flow::Chunk& chunk = flow.held.front();
            if (&flow == &c.down && !chunk.bytes.empty() && !c.answered) {
                ++roundTrips;
                c.answered = true;
            }
            flow.out += chunk.bytes;
            flow.heldBytes -= chunk.bytes.size();
            flow.held.pop_front();
        }
        flush(c, flow, to);
        if (flow.readDone && flow.held.empty() && flow.out.empty() && !flow.endSent && !c.broken) {
            ::shutdown(to, SHUT_WR);
            flow.endSent = true;
        }
    }

    void run()
    {
        // Wake when a chunk falls due, not up to the default 50 µs later.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
        std::vector<pollfd> fds;
        std::vector<Connection*> owners;
        while (!stop.load()) {
            const Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> next;
            for (Connection& c : connections) {
                deliver(c, c.up, c.server.get(), now);
                deliver(c, c.down, c.client.get(), now);
                for (const Flow* flow : {&c.up, &c.down})
                    if (!flow->held.empty())
                        next = std::min(next.value_or(flow->held.front().due), flow->held.front().due);
            }
            connections.remove_if([](const Connection& c) { return c.finished(); });

            fds.assign({{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
            owners.assign(2, nullptr);
            for (Connection& c : connections) {
                // A socket with nothing to wait for stays out of the set, so that a hang-up already
                // seen does not wake the thread again and again.
                const short clientEvents =
                    static_cast<short>((c.up.mayRead() ? POLLIN : 0) | (c.down.out.empty() ? 0 : POLLOUT));
                const short serverEvents =
                    static_cast<short>((c.down.mayRead() ? POLLIN : 0) | (c.up.out.empty() ? 0 : POLLOUT));
                fds.push_back({clientEvents ? c.client.get() : -1, clientEvents, 0});
                fds.push_back({serverEvents ? c.server.get() : -1, serverEvents, 0});
                owners.push_back(&c);
                owners.push_back(&c);
            }
            timespec timeout{};
            if (next) {
                const auto wait = std::max(Clock::duration::zero(),
                                           std::chrono::ceil<Clock::duration>(*next - Clock::now()));
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
                timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            }
            if (::ppoll(fds.data(), fds.size(), next ? &timeout : nullptr, nullptr) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                accept();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                Connection& c = *owners[i];
                const bool clientSide = i % 2 == 0;
                const short events = fds[i].revents;
                if (!events || c.broken)
                    continue;
                if (events & (POLLIN | POLLHUP | POLLERR)) {
                    if ((clientSide ? c.up : c.down).mayRead())
                        read(c, clientSide);
                    else if (events & POLLERR)
                        c.broken = true;
                }
                if ((events & POLLOUT) && !c.broken)
                    flush(c, clientSide ? c.down : c.up, clientSide ? c.client.get() : c.server.get());
            }
        }
    }
};

DelayRelay::DelayRelay(const DelayRelaySettings& settings) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.settings = settings;
    s.server = loopbackAddress(settings.serverAddress, settings.serverPort);
    const sockaddr_in listen = loopbackAddress(settings.listenAddress, settings.listenPort);
    s.listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(s.listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (s.listener.get() < 0 ||
        ::bind(s.listener.get(), reinterpret_cast<const sockaddr*>(&listen), sizeof listen) != 0 ||
        ::listen(s.listener.get(), 64) != 0)
        throw std::runtime_error("the relay cannot listen on " + settings.listenAddress + ": " +
                                 std::strerror(errno));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(s.listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    s.port = ntohs(bound.sin_port);
    s.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (s.wake.get() < 0)
        throw std::runtime_error("the relay has no event descriptor");
    s.thread = std::thread([&s] { s.run(); });
}

DelayRelay::~DelayRelay()
{
    m_state->stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_state->wake.get(), &one, sizeof one);
    m_state->thread.join();
}

const std::string& DelayRelay::address() const
{
    return m_state->settings.listenAddress;
}

std::uint16_t DelayRelay::port() const
{
    return m_state->port;
}

int DelayRelay::roundTrips() const
{
    return m_state->roundTrips;
}
