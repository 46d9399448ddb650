/*
 * Runs an OpenSSL client session over two memory BIOs, so that all socket traffic goes through the
 * caller's non-blocking descriptor. fill reads encrypted bytes from the socket into the input BIO,
 * and collectOutput drains OpenSSL's output into m_out, which flush hands to the socket. drive
 * wraps each OpenSSL call (handshake, read, write, peek) in a loop that feeds input until the call
 * succeeds or the socket has nothing more. read and write refuse until handshake has moved the
 * state from Handshake to Open, and Failed is final. All sessions share one cached client context,
 * which is rebuilt when SSL_CERT_FILE or SSL_CERT_DIR change.
 */
#include "platform/sockets/TlsSession.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

#include "platform/sockets/WinsockErrors.h"

namespace tls
{
namespace
{
using winsock::WSAECONNABORTED;
using winsock::WSAEWOULDBLOCK;

// Sizes the stack buffers of both collectOutput and fill, so one fill brings in at most 17408
// bytes and drive loops for more.
constexpr int kRecordChunk = 17 * 1024; // one TLS record and its overhead

struct CtxFree
{
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// One context for as long as the trust settings stay the same: loading the system's trust store for
// every connection would cost more than the handshake.
SSL_CTX* context()
{
    static std::unique_ptr<SSL_CTX, CtxFree> cached;
    static std::string cachedFor;
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    // An unset variable counts as empty, so unset and empty give the same key; for example, a file
    // of "/a" with no dir gives "/a\n".
    const std::string key = std::string(file ? file : "") + '\n' + (dir ? dir : "");
    if (cached && cachedFor == key)
        return cached.get();
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    // A failed build leaves the old cache and its key untouched, so the next call tries again.
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // A renegotiation would make a write wait for a read; a server that closes without close_notify
    // has closed all the same (POP3 replies carry their own ends).
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The chain is still checked and its result kept; the caller asks the user about a failure.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // The result is not checked: if the trust store cannot be loaded, the handshake still proceeds
    // and the failure shows up later as a verify error in certificate().
    SSL_CTX_set_default_verify_paths(ctx.get());
    // Replacing the cache frees the old context; sessions made from it keep their own reference
    // through SSL_new.
    cached = std::move(ctx);
    cachedFor = key;
    return cached.get();
}

std::string readAll(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory data is not NUL-terminated, so the string is built from the returned length.
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string nameText(const X509_NAME* name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || !name)
        return {};
    // RFC 2253 form escapes every byte above 0x7F, so the text is plain ASCII whatever the certificate holds.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
    return readAll(bio.get());
}

std::string timeText(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return "?";
    std::array<char, 32> text{};
    // The formatted text is 20 characters, well inside 32, so strftime never truncates it.
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M UTC", &tm);
    return text.data();
}
} // namespace

void prepareContext() noexcept
{
    // Any failure here is swallowed as a null context; the first session's constructor then tries
    // again and throws if it fails.
    context();
}

struct TlsSession::Ssl
{
    SSL* ssl = nullptr;
    BIO* in = nullptr;  // encrypted bytes from the peer; owned by ssl
    BIO* out = nullptr; // encrypted bytes for the peer; owned by ssl
    // This also frees both BIOs once SSL_set_bio has handed them over; before that, the
    // constructor frees them itself.
    ~Ssl() { SSL_free(ssl); }
};

TlsSession::TlsSession(const std::string& name) : m_ssl(std::make_unique<Ssl>())
{
    SSL_CTX* ctx = context();
    if (!ctx)
        throw std::runtime_error("no TLS context");
    m_ssl->ssl = SSL_new(ctx);
    m_ssl->in = BIO_new(BIO_s_mem());
    m_ssl->out = BIO_new(BIO_s_mem());
    // If only a BIO failed, the SSL object is freed by ~Ssl as m_ssl is unwound; the BIOs are not
    // attached yet, so they are freed here.
    if (!m_ssl->ssl || !m_ssl->in || !m_ssl->out) {
        BIO_free(m_ssl->in);
        BIO_free(m_ssl->out);
        throw std::runtime_error("no TLS session");
    }
    // An empty input means "more to come" until the socket says the peer has closed.
    BIO_set_mem_eof_return(m_ssl->in, -1);
    SSL_set_bio(m_ssl->ssl, m_ssl->in, m_ssl->out);
    SSL_set_connect_state(m_ssl->ssl);
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl->ssl);
    // Returns 1 only when the text parses as an IP address; then only the address is checked and
    // no SNI is sent.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
        // The subject alternative names only: a name found in the CN alone is no name the certificate
        // was issued for (RFC 6125), and is asked about.
        SSL_set_hostflags(m_ssl->ssl,
                          X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        SSL_set1_host(m_ssl->ssl, name.c_str());
        SSL_set_tlsext_host_name(m_ssl->ssl, name.c_str());
    }
}

TlsSession::~TlsSession() = default;

void TlsSession::collectOutput()
{
    std::array<char, kRecordChunk> chunk;
    for (;;) {
        // Loops until the BIO is empty, so one call moves everything OpenSSL has produced.
        const int n = BIO_read(m_ssl->out, chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0)
            break;
        m_out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

int TlsSession::flush(int fd)
{
    // m_writeError is sticky: once a send fails, pending bytes are dropped and every later flush
    // returns the same error.
    while (!m_out.empty() && m_writeError == 0) {
        int sent = 0;
        const int error = socketposix::sendBytes(fd, m_out.data(), static_cast<int>(m_out.size()), sent);
        if (error == WSAEWOULDBLOCK)
            return WSAEWOULDBLOCK;
        if (error != 0) {
            m_writeError = error;
            m_out.clear();
            break;
        }
        // A partial send removes only the prefix the socket took, and the loop offers the rest
        // again.
        m_out.erase(0, static_cast<std::size_t>(sent));
    }
    return m_writeError;
}

socketposix::Readable TlsSession::fill(int fd, int& error)
{
    std::array<char, kRecordChunk> chunk;
    int received = 0;
    error = socketposix::receiveBytes(fd, chunk.data(), static_cast<int>(chunk.size()), received);
    if (error == WSAEWOULDBLOCK) {
        error = 0;
        return socketposix::Readable::Nothing;
    }
    if (error != 0)
        return socketposix::Readable::Failed;
    if (received == 0) {
        m_peerClosed = true;
        // An EOF return of 0 lets OpenSSL see the end of the stream, and m_peerClosed stops drive
        // from reading again.
        BIO_set_mem_eof_return(m_ssl->in, 0);
        return socketposix::Readable::Closed;
    }
    BIO_write(m_ssl->in, chunk.data(), received);
    return socketposix::Readable::Data;
}

std::string TlsSession::lastReason(int fallbackError)
{
    // The queue is cleared whatever happens, so its errors cannot show up in a later reason.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason)
            return reason;
    }
    switch (fallbackError) {
    case 0:
        return "connection closed";
    case 10053:
        return "connection aborted";
    case 10054:
        return "connection reset by peer";
    default:
        return "socket error " + std::to_string(fallbackError);
    }
}

template <typename Call> TlsSession::Outcome TlsSession::drive(int fd, Call call, int& result, int& error)
{
    error = 0;
    for (;;) {
        // Clearing the queue before each call lets SSL_get_error judge this call alone.
        ERR_clear_error();
        result = call(m_ssl->ssl);
        collectOutput();
        // Output is sent after every attempt, failed ones included, so handshake messages and
        // alerts get out; a send error is left in m_writeError for the callers.
        flush(fd);
        if (result > 0)
            return Outcome::Ok;
        const int code = SSL_get_error(m_ssl->ssl, result);
        if (code == SSL_ERROR_WANT_READ && !m_peerClosed) {
            switch (fill(fd, error)) {
            case socketposix::Readable::Data:
            case socketposix::Readable::Closed:
                continue; // OpenSSL sees the bytes, or the end, on the next call
            case socketposix::Readable::Nothing:
                return Outcome::WouldBlock;
            case socketposix::Readable::Failed:
                return Outcome::Failed;
            }
        }
        // SSL_ERROR_SYSCALL with an empty error queue is a bare end of stream, so it counts as
        // closed rather than failed.
        if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
            return Outcome::Closed;
        return Outcome::Failed;
    }
}

TlsSession::Progress TlsSession::handshake(int fd)
{
    if (m_state == State::Open)
        return Progress::Done;
    if (m_state == State::Failed)
        return Progress::Failed;
    int result = 0;
    int error = 0;
    switch (drive(
        fd, [](SSL* ssl) { return SSL_do_handshake(ssl); }, result, error)) {
    case Outcome::Ok:
        m_state = State::Open;
        return Progress::Done;
    case Outcome::WouldBlock:
        // drive can return WouldBlock even after its flush failed; once nothing can go out, the
        // handshake cannot finish.
        if (m_writeError == 0)
            return Progress::Pending;
        error = m_writeError;
        break;
    case Outcome::Closed:
        m_failure = "connection closed";
        m_state = State::Failed;
        return Progress::Failed;
    case Outcome::Failed:
        break;
    }
    // The socket read error comes first, then the write error; with neither, OpenSSL's queued
    // reason or "connection closed" is used.
    m_failure = lastReason(error != 0 ? error : m_writeError);
    m_state = State::Failed;
    return Progress::Failed;
}

int TlsSession::read(int fd, char* data, int length, int& received)
{
    received = 0;
    if (m_state != State::Open)
        return m_state == State::Failed ? WSAECONNABORTED : WSAEWOULDBLOCK;
    int result = 0;
    int error = 0;
    switch (drive(
        fd, [data, length](SSL* ssl) { return SSL_read(ssl, data, length); }, result, error)) {
    case Outcome::Ok:
        received = result;
        return 0;
    case Outcome::WouldBlock:
        return WSAEWOULDBLOCK;
    case Outcome::Closed:
        // The peer's close is reported as success with received 0.
        return 0;
    case Outcome::Failed:
        break;
    }
    ERR_clear_error();
    return error != 0 ? error : WSAECONNABORTED;
}

int TlsSession::write(int fd, const char* data, int length, int& sent)
{
    sent = 0;
    if (m_state != State::Open)
        return m_state == State::Failed ? WSAECONNABORTED : WSAEWOULDBLOCK;
    // One record's worth at most waits unsent: the caller hears "would block" until it is out.
    if (const int error = flush(fd); error != 0)
        return error;
    if (length <= 0)
        return 0;
    int result = 0;
    int error = 0;
    switch (drive(
        fd, [data, length](SSL* ssl) { return SSL_write(ssl, data, std::min(length, 16384)); }, result,
        error)) {
    case Outcome::Ok:
        sent = result;
        return 0;
    case Outcome::WouldBlock:
        return WSAEWOULDBLOCK;
    case Outcome::Closed:
    case Outcome::Failed:
        break;
    }
    ERR_clear_error();
    // A socket read error comes first, then a recorded write error; otherwise the connection
    // counts as aborted.
    return error != 0 ? error : (m_writeError != 0 ? m_writeError : WSAECONNABORTED);
}

socketposix::Readable TlsSession::poll(int fd, int& error)
{
    error = 0;
    if (m_state == State::Failed) {
        error = WSAECONNABORTED;
        return socketposix::Readable::Failed;
    }
    // Bytes OpenSSL has already decrypted are reported without touching the socket.
    if (SSL_pending(m_ssl->ssl) > 0)
        return socketposix::Readable::Data;
    char byte = 0;
    int result = 0;
    switch (drive(
        fd, [&byte](SSL* ssl) { return SSL_peek(ssl, &byte, 1); }, result, error)) {
    case Outcome::Ok:
        return socketposix::Readable::Data;
    case Outcome::WouldBlock:
        return socketposix::Readable::Nothing;
    case Outcome::Closed:
        return socketposix::Readable::Closed;
    case Outcome::Failed:
        break;
    }
    ERR_clear_error();
    if (error == 0)
        error = WSAECONNABORTED;
    return socketposix::Readable::Failed;
}

void TlsSession::close(int fd)
{
    // close_notify is skipped when the session is not open or sends already fail, since it could
    // not get out.
    if (m_state != State::Open || m_writeError != 0)
        return;
    ERR_clear_error();
    // Called once with its result ignored: close_notify is queued, and the peer's reply is never
    // awaited.
    SSL_shutdown(m_ssl->ssl);
    ERR_clear_error();
    collectOutput();
    flush(fd);
}

CertificateFacts TlsSession::certificate() const
{
    CertificateFacts facts;
    X509* cert = SSL_get0_peer_certificate(m_ssl->ssl);
    // With SSL_VERIFY_NONE the chain check still runs, and its result is kept here even though the
    // handshake went on.
    facts.verifyError = SSL_get_verify_result(m_ssl->ssl);
    // Without a peer certificate, X509_V_OK would read as verified, so it is marked unspecified
    // instead.
    if (!cert && facts.verifyError == X509_V_OK)
        facts.verifyError = X509_V_ERR_UNSPECIFIED;
    facts.verified = facts.verifyError == X509_V_OK;
    facts.verifyText = X509_verify_cert_error_string(facts.verifyError);
    if (!cert)
        return facts;
    facts.subject = nameText(X509_get_subject_name(cert));
    facts.issuer = nameText(X509_get_issuer_name(cert));
    facts.validFrom = timeText(X509_get0_notBefore(cert));
    facts.validTo = timeText(X509_get0_notAfter(cert));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, so the text is 32 hex pairs with 31 colons, 95 characters; a byte of
    // 0xAB becomes "AB", high nibble first.
    if (X509_digest(cert, EVP_sha256(), digest.data(), &length) == 1) {
        static constexpr char hex[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length; ++i) {
            if (i > 0)
                facts.sha256 += ':';
            facts.sha256 += hex[digest[i] >> 4];
            facts.sha256 += hex[digest[i] & 0xF];
        }
    }
    return facts;
}
} // namespace tls
