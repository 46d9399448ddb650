#pragma once

// TLS (OpenSSL 3, TLS 1.2 at least) over a non-blocking socket descriptor, for the WinSock layer: a
// secure socket does its handshake and record layer here and hands up only decrypted bytes. Nothing
// here ever blocks or waits: every call does what the bytes at hand allow and says what it needs next.
//
// The peer's certificate is checked against OpenSSL's default verify paths (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured) and against the name or IPv4 address given. A certificate that fails the
// check does not fail the handshake: the caller reads certificate() and decides.
//
// No OpenSSL or system socket header is included here, so that the WinSock layer can use it.

#include <memory>
#include <string>

#include "platform/sockets/SocketPosix.h"

namespace tls
{
// What a certificate question shows, and what trusting a certificate remembers.
struct CertificateFacts
{
    bool verified = false;  // the chain and the name checked out
    long verifyError = 0;   // OpenSSL's X509_V_ERR_* number, 0 when verified
    std::string verifyText; // OpenSSL's text for it
    std::string subject;    // distinguished names, RFC 2253 form
    std::string issuer;
    std::string validFrom; // "2026-12-15 09:37 UTC"
    std::string validTo;
    std::string sha256; // of the DER certificate, hex pairs joined by ":"
};

// Sets up what every session shares (the client context, with the system's trust store parsed) ahead
// of the first one: a process that forks helpers does it once for all of them. Raises nothing.
void prepareContext() noexcept;

class TlsSession
{
public:
    // `name`: the host name or dotted IPv4 address the certificate must be for; a name (not an
    // address) also goes out as SNI. Raises std::runtime_error when OpenSSL cannot set up a session.
    explicit TlsSession(const std::string& name);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    enum class Progress
    {
        Done,    // the handshake is complete
        Pending, // it waits for bytes from the peer (or for room to send, see hasOutput)
        Failed   // see failure()
    };
    // Drives the handshake as far as the bytes at hand allow.
    Progress handshake(int fd);
    bool handshaking() const { return m_state == State::Handshake; }
    bool failed() const { return m_state == State::Failed; }
    // Why the handshake failed: OpenSSL's reason, or what happened to the connection.
    const std::string& failure() const { return m_failure; }

    // Encrypted bytes wait for room in the socket: the caller watches for writability and flushes.
    bool hasOutput() const { return !m_out.empty(); }
    // Sends what waits; a WinSock error number, 0 when all is out or WSAEWOULDBLOCK when some is left.
    int flush(int fd);

    // As socketposix::receiveBytes and sendBytes, for decrypted bytes. received 0: the peer has closed.
    int read(int fd, char* data, int length, int& received);
    int write(int fd, const char* data, int length, int& sent);
    // Whether decrypted bytes wait, reading what the socket holds to find out.
    socketposix::Readable poll(int fd, int& error);
    // Sends close_notify if it fits now; never waits for the peer's.
    void close(int fd);

    // The peer's certificate after a completed handshake.
    CertificateFacts certificate() const;

private:
    enum class State
    {
        Handshake,
        Open,
        Failed
    };
    enum class Outcome
    {
        Ok,
        WouldBlock,
        Closed,
        Failed
    };
    // Runs one OpenSSL call until it succeeds or the socket has nothing more for it.
    template <typename Call> Outcome drive(int fd, Call call, int& result, int& error);
    // Reads one chunk of encrypted bytes from the socket into OpenSSL.
    socketposix::Readable fill(int fd, int& error);
    void collectOutput();
    std::string lastReason(int fallbackError);

    struct Ssl;
    std::unique_ptr<Ssl> m_ssl;
    State m_state = State::Handshake;
    std::string m_failure;
    std::string m_out; // encrypted bytes not yet accepted by the socket
    int m_writeError = 0;
    bool m_peerClosed = false;
};
} // namespace tls
