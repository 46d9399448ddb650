/*
 * Runs a scripted TCP server on a loopback address for tests. A PeerScript is a list of shared,
 * immutable steps built by chained calls; a ScriptedPeer listens, accepts each connection on its
 * own thread and plays one script against it, so connection n plays script n, or the last script
 * once they run out. All threads share one Shared block under a single mutex and condition
 * variable, holding the transcripts, byte counts, mismatches and hold releases. The destructor
 * sets stopping and writes a byte to a pipe that every poll watches, then joins all threads.
 */
#include "tests/support/common/ScriptedPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// One instruction of a script; which fields matter depends on kind, with bytes serving as text,
// fallback reply, flood line or certificate file.
struct PeerScript::Step
{
    enum Kind
    {
        Send,
        Expect,
        Replies,
        Delay,
        OneByte,
        Whole,
        Close,
        Reset,
        Silence,
        Hold,
        Flood,
        Tls
    };
    Kind kind;
    std::string bytes;
    std::string key;       // Tls: the key file (bytes: the certificate file)
    std::size_t count = 0; // Flood: how many bytes
    std::vector<PeerReply> table;
    std::chrono::milliseconds duration{0};
};

namespace
{
using Step = PeerScript::Step;

// Fills only kind, bytes and duration; steps that need a table, key or count are built by their
// own builders.
std::shared_ptr<const Step> makeStep(Step::Kind kind, std::string bytes = {},
                                     std::chrono::milliseconds duration = std::chrono::milliseconds(0))
{
    auto step = std::make_shared<Step>();
    step->kind = kind;
    step->bytes = std::move(bytes);
    step->duration = duration;
    return step;
}

// Closes a descriptor when it goes out of scope.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes the held descriptor, if any, before holding the new one; with no argument it just
    // closes.
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Strips one trailing LF and then one CR before it, so "NOOP\r\n" and "NOOP\n" both give "NOOP".
std::string lineWithoutEnd(const std::string& line)
{
    std::string s = line;
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    return s;
}

// Renders bytes for mismatch messages: CR and LF become \r and \n, and other control or non-ASCII
// bytes become \xNN, so a byte 0x1B shows as \x1B.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}
} // namespace

// Each builder appends one step and returns *this, so calls chain.
PeerScript& PeerScript::send(std::string bytes)
{
    m_steps.push_back(makeStep(Step::Send, std::move(bytes)));
    return *this;
}

// The line is stored without its end; the Expect step compares it against the received line plus
// CRLF.
PeerScript& PeerScript::expect(std::string line)
{
    m_steps.push_back(makeStep(Step::Expect, std::move(line)));
    return *this;
}

// The fallback is kept in bytes and is sent for any command that matches no entry.
PeerScript& PeerScript::replies(std::vector<PeerReply> table, std::string fallback)
{
    auto step = std::make_shared<Step>();
    step->kind = Step::Replies;
    step->table = std::move(table);
    step->bytes = std::move(fallback);
    m_steps.push_back(std::move(step));
    return *this;
}

PeerScript& PeerScript::delay(std::chrono::milliseconds duration)
{
    m_steps.push_back(makeStep(Step::Delay, {}, duration));
    return *this;
}

// Later sends go one byte per write with gap between bytes, until a wholeChunks step switches
// back.
PeerScript& PeerScript::oneByteChunks(std::chrono::milliseconds gap)
{
    m_steps.push_back(makeStep(Step::OneByte, {}, gap));
    return *this;
}

PeerScript& PeerScript::wholeChunks()
{
    m_steps.push_back(makeStep(Step::Whole));
    return *this;
}

PeerScript& PeerScript::close()
{
    m_steps.push_back(makeStep(Step::Close));
    return *this;
}

PeerScript& PeerScript::reset()
{
    m_steps.push_back(makeStep(Step::Reset));
    return *this;
}

PeerScript& PeerScript::silence()
{
    m_steps.push_back(makeStep(Step::Silence));
    return *this;
}

// Waits until release() has been called more times than holds have passed, counted across all
// connections.
PeerScript& PeerScript::hold()
{
    m_steps.push_back(makeStep(Step::Hold));
    return *this;
}

PeerScript& PeerScript::flood(std::string line, std::size_t bytes)
{
    auto step = std::make_shared<Step>();
    step->kind = Step::Flood;
    step->bytes = std::move(line);
    step->count = bytes;
    m_steps.push_back(std::move(step));
    return *this;
}

// The certificate file goes in bytes and the key file in key.
PeerScript& PeerScript::tls(std::string certFile, std::string keyFile)
{
    auto step = std::make_shared<Step>();
    step->kind = Step::Tls;
    step->bytes = std::move(certFile);
    step->key = std::move(keyFile);
    m_steps.push_back(std::move(step));
    return *this;
}

// State shared by the test thread, the accept thread and every connection thread. The counters,
// transcripts, mismatches and flags are changed under lock, and changed is notified whenever a
// waiter's condition may have become true.
struct ScriptedPeer::Shared
{
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    bool stopping = false;
    int wakeRead = -1; // readable once the peer stops
    int wakeWrite = -1;
    Fd listener;
    std::deque<std::string> transcripts; // a deque: a connection thread keeps a reference to its own
    std::vector<std::string> mismatches;
    std::size_t received = 0;
    std::size_t sent = 0;
    int finished = 0;
    int releases = 0;    // release() calls so far
    int holdsPassed = 0; // holds that have gone on
    // Added to only by the accept thread, and joined by the destructor after that thread has
    // ended.
    std::vector<std::thread> connectionThreads;
};

namespace
{
// The connection side of a script run: reads with the stop pipe in view, so stopping never waits on
// the client.
class Connection
{
public:
    // Takes ownership of fd and binds references to Shared's fields, which stay valid because the
    // destructor joins every connection thread first.
    Connection(int fd, int index, std::mutex& lock, std::condition_variable& changed, const bool& stopping,
               int wake, std::string& transcript, std::size_t& received, std::size_t& sent,
               std::vector<std::string>& mismatches, const int& releases, int& holdsPassed)
        : m_fd(fd), m_index(index), m_lock(lock), m_changed(changed), m_releases(releases),
          m_holdsPassed(holdsPassed), m_stopping(stopping), m_wake(wake), m_transcript(transcript),
          m_received(received), m_sent(sent), m_mismatches(mismatches)
    {
        // Every wait polls the stop pipe too, so that a client that reads nothing never holds up the
        // peer's end.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    // Waits until the socket is ready for `events` (or failed); false when the peer stops.
    bool waitReady(short events)
    {
        // Slot 0 is the socket and slot 1 the stop pipe. The pipe is never drained, so once
        // written it makes every later wait return false.
        pollfd fds[2] = {{m_fd.get(), events, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            // An error or hang-up on the socket also counts as ready, so the following read or
            // write reports the failure itself.
            return r > 0 && !(fds[1].revents & POLLIN);
        }
    }

    // False when the client has closed, the connection failed or the peer stops.
    bool readMore()
    {
        if (m_clientClosed || m_fd.get() < 0)
            return false;
        char buffer[16384];
        ssize_t n = 0;
        // Data already decrypted inside OpenSSL does not show on the socket, so the first wait is
        // skipped when a record is buffered there.
        bool wait = !m_ssl || SSL_pending(m_ssl.get()) == 0;
        for (;;) {
            if (wait && !waitReady(POLLIN))
                return false;
            wait = true;
            if (m_ssl) {
                const int r = SSL_read(m_ssl.get(), buffer, sizeof buffer);
                if (r > 0) {
                    n = r;
                    break;
                }
                const int error = SSL_get_error(m_ssl.get(), r);
                // WANT_READ loops back to wait for more socket data; WANT_WRITE first waits until
                // the socket is writable.
                if (error == SSL_ERROR_WANT_READ)
                    continue;
                if (error == SSL_ERROR_WANT_WRITE && waitReady(POLLOUT))
                    continue;
            } else {
                n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
                // EAGAIN after poll said readable simply waits again.
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                // A return of 0 is the client's FIN; it and any real error mark the client closed,
                // so later reads stop at once.
                if (n > 0)
                    break;
            }
            m_clientClosed = true;
            return false;
        }
        // Bytes go both to the private pending buffer, which readLine consumes, and to the shared
        // transcript and counter, which waiters see after the notify.
        m_pending.append(buffer, static_cast<size_t>(n));
        std::lock_guard guard(m_lock);
        m_transcript.append(buffer, static_cast<size_t>(n));
        m_received += static_cast<size_t>(n);
        m_changed.notify_all();
        return true;
    }

    // Returns one line including its LF and leaves the bytes after it pending. A tail without an
    // LF stays in m_pending when the client closes, and false is returned.
    bool readLine(std::string& line)
    {
        for (;;) {
            const auto end = m_pending.find('\n');
            if (end != std::string::npos) {
                line = m_pending.substr(0, end + 1);
                m_pending.erase(0, end + 1);
                return true;
            }
            if (!readMore())
                return false;
        }
    }

    bool sendBytes(const std::string& bytes)
    {
        if (m_oneByte) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (!sendAll(bytes.data() + i, 1))
                    return false;
                // There is no pause after the last byte, so "ab" with a 10 ms gap costs one pause,
                // not two.
                if (m_gap.count() > 0 && i + 1 < bytes.size() && !pause(m_gap))
                    return false;
            }
            return true;
        }
        return sendAll(bytes.data(), bytes.size());
    }

    // False when the peer stops during the pause.
    bool pause(std::chrono::milliseconds duration)
    {
        // Waits on the shared condition variable rather than sleeping, so the destructor's notify
        // cuts the pause short and false is returned.
        std::unique_lock guard(m_lock);
        return !m_changed.wait_for(guard, duration, [&] { return m_stopping; });
    }

    void mismatch(const std::string& text)
    {
        std::lock_guard guard(m_lock);
        m_mismatches.push_back("connection " + std::to_string(m_index) + ": " + text);
    }

    // Plays one step and sets ended when the connection cannot go on; serve then stops the script
    // and drains.
    void run(const PeerScript::Step& step, bool& ended)
    {
        switch (step.kind) {
        case Step::Send:
            if (!sendBytes(step.bytes))
                ended = true;
            break;
        case Step::Expect: {
            std::string line;
            // A missing line ends the script, but a wrong line is only recorded and the script
            // goes on with its next step.
            if (!readLine(line)) {
                mismatch("expected \"" + printable(step.bytes + "\r\n") +
                         "\", got the end of the connection");
                ended = true;
            } else if (line != step.bytes + "\r\n") {
                mismatch("expected \"" + printable(step.bytes + "\r\n") + "\", got \"" + printable(line) +
                         "\"");
            }
            break;
        }
        case Step::Replies:
            serveTable(step, ended);
            break;
        case Step::Delay:
            if (!pause(step.duration))
                ended = true;
            break;
        case Step::OneByte:
            m_oneByte = true;
            m_gap = step.duration;
            break;
        case Step::Whole:
            m_oneByte = false;
            break;
        case Step::Close:
            closeGracefully();
            ended = true;
            break;
        case Step::Reset:
            resetConnection();
            ended = true;
            break;
        // Ends the script without closing; the drain that follows keeps reading, so the client
        // sees an open connection on which nothing more is sent.
        case Step::Silence:
            ended = true;
            break;
        case Step::Hold: {
            std::unique_lock guard(m_lock);
            // Each release() lets one hold through. With releases at 1 and holdsPassed at 0, the
            // first waiter passes and raises holdsPassed to 1, so a second hold waits for the next
            // release.
            m_changed.wait(guard, [&] { return m_stopping || m_releases > m_holdsPassed; });
            if (m_stopping)
                ended = true;
            else
                ++m_holdsPassed;
            break;
        }
        case Step::Flood:
            if (!flood(step.bytes, step.count))
                ended = true;
            break;
        case Step::Tls:
            if (!acceptTls(step.bytes, step.key))
                ended = true;
            break;
        }
    }

    // After the script: record what the client still sends until it closes or the peer stops.
    void drain()
    {
        // readMore fails after a client close, a socket failure, a reset or a stop, so the loop
        // ends on any of them.
        while (readMore()) {
        }
    }

    void closeGracefully()
    {
        // FIN now; reading on until the client closes keeps unread bytes from turning the close into RST.
        ::shutdown(m_fd.get(), SHUT_WR);
        m_writeClosed = true;
    }

    void resetConnection()
    {
        // Linger on with a zero timeout makes the close send RST instead of FIN.
        linger l{1, 0};
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        m_fd.reset();
        // Makes readMore, and so drain, return at once, since the socket is gone.
        m_clientClosed = true;
    }

private:
    // Loops until all bytes are out, waiting whenever the socket or OpenSSL needs it, and adds
    // each written piece to the shared sent count. Returns false once writing is shut, the socket
    // is gone, a write fails or the peer stops.
    bool sendAll(const char* data, std::size_t size)
    {
        if (m_writeClosed || m_fd.get() < 0)
            return false;
        while (size > 0) {
            ssize_t n = 0;
            if (m_ssl) {
                const int r =
                    SSL_write(m_ssl.get(), data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
                if (r <= 0) {
                    // A retry repeats the same call, as OpenSSL asks.
                    const int error = SSL_get_error(m_ssl.get(), r);
                    if ((error == SSL_ERROR_WANT_WRITE && waitReady(POLLOUT)) ||
                        (error == SSL_ERROR_WANT_READ && waitReady(POLLIN)))
                        continue;
                    return false;
                }
                n = r;
            } else {
                // MSG_NOSIGNAL turns a write to a vanished client into EPIPE instead of SIGPIPE.
                n = ::send(m_fd.get(), data, size, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    if (!waitReady(POLLOUT))
                        return false;
                    continue;
                }
                if (n <= 0)
                    return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            std::lock_guard guard(m_lock);
            m_sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool flood(const std::string& line, std::size_t bytes)
    {
        // An empty line could never grow the chunk, so nothing is sent and the step succeeds.
        if (line.empty())
            return true;
        // The line is repeated to at least 64 KiB, so a 10-byte line gives a 65,540-byte chunk.
        std::string chunk;
        while (chunk.size() < (64u << 10))
            chunk += line;
        for (std::size_t done = 0; done < bytes;) {
            // The last send is cut to what remains, so exactly `bytes` go out even mid-line:
            // 100,000 bytes with that chunk go out as 65,540 and then 34,460.
            const std::size_t now = std::min(chunk.size(), bytes - done);
            if (!sendAll(chunk.data(), now))
                return false;
            done += now;
        }
        return true;
    }

    bool acceptTls(const std::string& certFile, const std::string& keyFile)
    {
        // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client gone must not kill the test.
        static const bool ignored = [] {
            ::signal(SIGPIPE, SIG_IGN);
            return true;
        }();
        (void)ignored;
        // Each Tls step makes a fresh context from the certificate chain file and the PEM key
        // file; a failure ends the script without touching the connection.
        m_ctx.reset(SSL_CTX_new(TLS_server_method()));
        if (!m_ctx || SSL_CTX_use_certificate_chain_file(m_ctx.get(), certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        // The SSL object drives the same non-blocking descriptor, so the handshake loops on
        // WANT_READ and WANT_WRITE through waitReady.
        m_ssl.reset(SSL_new(m_ctx.get()));
        if (!m_ssl || SSL_set_fd(m_ssl.get(), m_fd.get()) != 1)
            return false;
        for (;;) {
            const int r = SSL_accept(m_ssl.get());
            if (r == 1)
                return true;
            const int error = SSL_get_error(m_ssl.get(), r);
            if ((error == SSL_ERROR_WANT_READ && waitReady(POLLIN)) ||
                (error == SSL_ERROR_WANT_WRITE && waitReady(POLLOUT)))
                continue;
            // Dropping m_ssl on failure leaves the drain reading the plain socket.
            m_ssl.reset();
            return false;
        }
    }

    // Answers each line until reads stop. An exact command match wins; otherwise the first entry
    // whose command is followed by a space matches, so "USER bob" matches an entry "USER" but
    // "USERS" does not. Unmatched lines get the fallback.
    void serveTable(const PeerScript::Step& step, bool& ended)
    {
        std::string line;
        while (readLine(line)) {
            const std::string command = lineWithoutEnd(line);
            const PeerReply* match = nullptr;
            for (const PeerReply& entry : step.table) {
                if (command == entry.command) {
                    match = &entry;
                    break;
                }
            }
            if (!match) {
                for (const PeerReply& entry : step.table) {
                    if (command.size() > entry.command.size() &&
                        command.compare(0, entry.command.size(), entry.command) == 0 &&
                        command[entry.command.size()] == ' ') {
                        match = &entry;
                        break;
                    }
                }
            }
            if (!sendBytes(match ? match->reply : step.bytes)) {
                ended = true;
                return;
            }
            if (match && match->after == PeerReply::Close) {
                closeGracefully();
                ended = true;
                return;
            }
            if (match && match->after == PeerReply::Reset) {
                resetConnection();
                ended = true;
                return;
            }
        }
        // Every way out of the table sets ended, so no step after a Replies step is played.
        ended = true;
    }

    Fd m_fd;
    int m_index;
    std::mutex& m_lock;
    std::condition_variable& m_changed;
    const int& m_releases;
    int& m_holdsPassed;
    const bool& m_stopping;
    int m_wake;
    std::string& m_transcript;
    std::size_t& m_received;
    std::size_t& m_sent;
    std::vector<std::string>& m_mismatches;
    struct CtxFree
    {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    struct SslFree
    {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, CtxFree> m_ctx;
    std::unique_ptr<SSL, SslFree> m_ssl; // after m_fd: freed before the socket closes
    // Bytes read but not yet taken off as a line by readLine.
    std::string m_pending;
    bool m_oneByte = false;
    std::chrono::milliseconds m_gap{0};
    bool m_clientClosed = false;
    bool m_writeClosed = false;
};

bool isLoopback(const std::string& address, in_addr& parsed)
{
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}
} // namespace

ScriptedPeer::ScriptedPeer(PeerScript script, const std::string& address, std::uint16_t port)
    : ScriptedPeer(std::vector<PeerScript>{std::move(script)}, address, port)
{
}

ScriptedPeer::ScriptedPeer(std::vector<PeerScript> scripts, const std::string& address, std::uint16_t port)
    : m_address(address), m_scripts(std::move(scripts)), m_shared(std::make_shared<Shared>())
{
    // With no scripts, one default-constructed script is used, which keeps m_scripts.size() - 1 in
    // run valid.
    if (m_scripts.empty())
        m_scripts.emplace_back();
    in_addr parsed{};
    if (!isLoopback(address, parsed))
        throw std::runtime_error("ScriptedPeer: not a loopback address: " + address);

    // The pipe lets the destructor wake every poll at once: the single byte written is never read,
    // so the read end stays readable.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("ScriptedPeer: pipe failed");
    m_shared->wakeRead = pipeFds[0];
    m_shared->wakeWrite = pipeFds[1];

    m_shared->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = m_shared->listener.get();
    if (fd < 0)
        throw std::runtime_error("ScriptedPeer: socket failed");
    // SO_REUSEADDR lets a fixed port be bound again while earlier connections to it sit in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = parsed;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, SOMAXCONN) != 0)
        throw std::runtime_error("ScriptedPeer: cannot listen on " + address + ":" + std::to_string(port) +
                                 ": " + std::strerror(errno));
    // With port 0 the kernel picks the port, and getsockname reads back the actual one for port().
    socklen_t length = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    m_port = ntohs(sa.sin_port);
    // The accept thread starts only once the listener exists; connections that arrive earlier wait
    // in the backlog.
    m_thread = std::thread([this] { run(); });
}

// Sets stopping under the lock for the condition waits (pause, hold, waitFinished) and writes the
// pipe for the poll waits, so threads blocked in either kind of wait return. The accept thread is
// joined first because only it adds to the connection thread list.
ScriptedPeer::~ScriptedPeer()
{
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->stopping = true;
        m_shared->changed.notify_all();
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_shared->wakeWrite, &byte, 1);
    if (m_thread.joinable())
        m_thread.join();
    // With the pipe readable, each connection thread's drain ends at its next wait, so these joins
    // do not wait on clients.
    for (std::thread& t : m_shared->connectionThreads)
        t.join();
    ::close(m_shared->wakeRead);
    ::close(m_shared->wakeWrite);
}

void ScriptedPeer::run()
{
    for (;;) {
        // Polls the listener and the stop pipe together, so the accept thread returns on stop
        // instead of blocking in accept.
        pollfd fds[2] = {{m_shared->listener.get(), POLLIN, 0}, {m_shared->wakeRead, POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_shared->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop keeps listening.
        if (fd < 0)
            continue;
        // Each reply goes out as it is written, as a server that corks its output sends a batch: with
        // Nagle's rule the replies after the first wait for an ACK that the client may hold back for
        // 40 ms, so that a long pipelined walk measured the kernel's ACK timer, not the program.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // The transcript slot is added under the lock before the thread starts, so connections()
        // counts the connection as soon as it is accepted, and index is its place in transcripts.
        int index;
        {
            std::lock_guard guard(m_shared->lock);
            index = static_cast<int>(m_shared->transcripts.size());
            m_shared->transcripts.emplace_back();
            m_shared->changed.notify_all();
        }
        const PeerScript& script =
            m_scripts[std::min<std::size_t>(static_cast<std::size_t>(index), m_scripts.size() - 1)];
        m_shared->connectionThreads.emplace_back([this, fd, index, &script] { serve(fd, script, index); });
    }
}

void ScriptedPeer::serve(int fd, const PeerScript& script, int index)
{
    Shared& s = *m_shared;
    std::string* transcript;
    {
        std::lock_guard guard(s.lock);
        // The pointer stays valid after the lock is released because a deque's emplace_back at the
        // end does not move existing elements.
        transcript = &s.transcripts[static_cast<std::size_t>(index)];
    }
    Connection connection(fd, index, s.lock, s.changed, s.stopping, s.wakeRead, *transcript, s.received,
                          s.sent, s.mismatches, s.releases, s.holdsPassed);
    bool ended = false;
    for (const auto& step : script.m_steps) {
        connection.run(*step, ended);
        if (ended)
            break;
    }
    {
        std::lock_guard guard(s.lock);
        // finished is counted when the script ends and before the drain, so waitFinished can
        // succeed while the connection is still being read.
        ++s.finished;
        s.changed.notify_all();
    }
    connection.drain();
}

// Each call lets one more hold pass, on whichever connection reaches its Hold first.
void ScriptedPeer::release()
{
    std::lock_guard guard(m_shared->lock);
    ++m_shared->releases;
    m_shared->changed.notify_all();
}

int ScriptedPeer::finished() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->finished;
}

std::size_t ScriptedPeer::sent() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->sent;
}

int ScriptedPeer::connections() const
{
    std::lock_guard guard(m_shared->lock);
    return static_cast<int>(m_shared->transcripts.size());
}

// A non-negative index gives that connection's bytes, or an empty string when out of range; a
// negative index joins all transcripts in accept order.
std::string ScriptedPeer::transcript(int connection) const
{
    std::lock_guard guard(m_shared->lock);
    if (connection >= 0)
        return static_cast<std::size_t>(connection) < m_shared->transcripts.size()
                   ? m_shared->transcripts[static_cast<std::size_t>(connection)]
                   : std::string();
    std::string all;
    for (const std::string& t : m_shared->transcripts)
        all += t;
    return all;
}

std::vector<std::string> ScriptedPeer::mismatches() const
{
    std::lock_guard guard(m_shared->lock);
    return m_shared->mismatches;
}

// wait_for checks the predicate first, so a count already reached returns true without waiting;
// false means the bound passed.
bool ScriptedPeer::waitFinished(int count, std::chrono::milliseconds bound) const
{
    std::unique_lock guard(m_shared->lock);
    return m_shared->changed.wait_for(guard, bound, [&] { return m_shared->finished >= count; });
}

bool ScriptedPeer::waitConnections(int count, std::chrono::milliseconds bound) const
{
    std::unique_lock guard(m_shared->lock);
    return m_shared->changed.wait_for(
        guard, bound, [&] { return static_cast<int>(m_shared->transcripts.size()) >= count; });
}

// Counts bytes received on all connections together, not on one.
bool ScriptedPeer::waitReceived(std::size_t bytes, std::chrono::milliseconds bound) const
{
    std::unique_lock guard(m_shared->lock);
    return m_shared->changed.wait_for(guard, bound, [&] { return m_shared->received >= bytes; });
}
