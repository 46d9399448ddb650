/*
 * Encodes and decodes the messages between the program and its check helper as frames: a four-byte
 * big-endian payload length, then a type byte and fields. Writer puts the fields in a fixed order
 * and Reader takes them back in the same order, so each put function and its read function must
 * change together. Counts and text lengths are held against the bytes left before anything is
 * built for them. Decoding rejects unknown types and leftover bytes. FrameReader cuts whole
 * payloads out of a stream as its bytes arrive, and the equality operators compare orders and
 * lines field by field.
 */
#include "check/CheckProtocol.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace checkprotocol
{
namespace
{
// A stray stream (a helper of another program, a shell's output) is told from a peer by its first
// bytes, before any number in it is believed.
constexpr char kMagic[4] = {'B', 'R', 'V', 'K'};
// Every frame begins with this many bytes of payload length, which does not count itself.
constexpr std::size_t kLengthBytes = 4;

// The type bytes, one per message and direction.
namespace to
{
constexpr char kHello = 'H';
constexpr char kAccountOrder = 'A';
constexpr char kAnswer = 'T';
constexpr char kWatchOrder = 'W';
} // namespace to
namespace from
{
constexpr char kHello = 'H';
constexpr char kLine = 'L';
constexpr char kLoggedIn = 'I';
constexpr char kQuestion = 'Q';
constexpr char kStlsOffered = 'S';
constexpr char kListed = 'D';
constexpr char kFailed = 'F';
constexpr char kAlive = 'K';
constexpr char kNoIdle = 'U';
} // namespace from

// The fewest bytes an item of a list takes: a claimed count is held against the bytes left before
// anything is made for it.
constexpr std::size_t kLeastCertificateBytes = 4 + 1;
// A listed message with every text empty: number and uid length (2 * 4), the two digests, the size
// (4), then the from and subject lengths (2 * 4).
constexpr std::size_t kLeastListedMessageBytes = 2 * 4 + 2 * std::tuple_size_v<HeaderDigest> + 4 + 2 * 4;

// Most significant byte first; numberAt reads the four bytes back in the same order.
void putNumber(std::string& out, std::uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

std::uint32_t numberAt(const char* at)
{
    // Taken as unsigned bytes, so a byte of 0x80 or more does not sign-extend into the higher bits
    // of the result.
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
           std::uint32_t{b[3]};
}

// Builds one frame, field by field; every put function appends through it, and frame() ends it.
class Writer
{
public:
    // most: the longest payload of the frame's way.
    Writer(char type, std::uint32_t most) : m_most(most)
    {
        // Four placeholder bytes that frame() overwrites with the payload length; the type byte
        // after them is the payload's first byte.
        m_frame.append(kLengthBytes, '\0'); // the length, once it is known
        m_frame += type;
    }

    void number(std::uint32_t v) { putNumber(m_frame, v); }
    // A negative value travels as its 32-bit pattern, and Reader::signedNumber casts it back to
    // the same value.
    void signedNumber(std::int32_t v) { number(static_cast<std::uint32_t>(v)); }
    void flag(bool v) { m_frame += v ? '\1' : '\0'; }
    void byte(std::uint8_t v) { m_frame += static_cast<char>(v); }
    void bytes(std::string_view v) { m_frame.append(v); }
    void text(std::string_view v)
    {
        // Beyond this the frame is too long anyway; the length must not wrap on the way there.
        if (v.size() > m_most)
            throw ProtocolError("check protocol: a text passes the most a frame holds");
        number(static_cast<std::uint32_t>(v.size()));
        m_frame.append(v);
    }
    void count(std::size_t n)
    {
        // A count over m_most could not fit in the frame in any case, and the check keeps the cast
        // below from truncating.
        if (n > m_most)
            throw ProtocolError("check protocol: a list passes the most a frame holds");
        number(static_cast<std::uint32_t>(n));
    }

    // Rvalue-qualified because it moves the frame out and uses the Writer up; callers write
    // std::move(out).frame() or call it on a temporary.
    std::string frame() &&
    {
        // The payload is the type byte and every field after the length. For example, a Hello has
        // 1 + 4 magic + 4 version = 9, so the first four bytes become 00 00 00 09.
        const std::size_t payload = m_frame.size() - kLengthBytes;
        if (payload > m_most)
            throw ProtocolError("check protocol: a payload of " + std::to_string(payload) +
                                " bytes passes the most a frame holds");
        std::string length;
        putNumber(length, static_cast<std::uint32_t>(payload));
        m_frame.replace(0, kLengthBytes, length);
        return std::move(m_frame);
    }

private:
    std::uint32_t m_most;
    std::string m_frame;
};

// Reads a payload front to back; any fault raises at once.
class Reader
{
public:
    // The Reader holds only a view, so the payload it was built on must outlive it and every view
    // that bytes() returns.
    explicit Reader(std::string_view payload) : m_rest(payload) {}

    // The first payload byte names the message; both decode functions switch on it before reading
    // any field.
    char type() { return static_cast<char>(byte()); }

    std::uint8_t byte()
    {
        // take throws on an empty rest, so b always holds one byte here.
        const std::string_view b = take(1);
        return static_cast<std::uint8_t>(b[0]);
    }

    std::uint32_t number() { return numberAt(take(4).data()); }
    std::int32_t signedNumber() { return static_cast<std::int32_t>(number()); }

    bool flag()
    {
        const std::uint8_t b = byte();
        // Only 0 and 1 are accepted: a flag byte of 2 is a protocol error, not true.
        if (b > 1)
            throw ProtocolError("check protocol: a flag of " + std::to_string(b));
        return b == 1;
    }

    std::string_view bytes(std::size_t n) { return take(n); }

    std::string text()
    {
        const std::uint32_t size = number();
        // Held against the bytes left before take, so the error tells the claimed size beside what
        // remains.
        if (size > m_rest.size())
            throw ProtocolError("check protocol: a text of " + std::to_string(size) + " bytes with " +
                                std::to_string(m_rest.size()) + " left");
        return std::string(take(size));
    }

    // A list's length, no more than the bytes left can hold of items at least leastItemBytes long.
    std::uint32_t count(std::size_t leastItemBytes)
    {
        const std::uint32_t n = number();
        // Dividing the bytes left, rather than multiplying the count, keeps the test from
        // overflowing. With 20 bytes left and items of at least 5, a count of 4 passes and 5
        // throws.
        if (n > m_rest.size() / leastItemBytes)
            throw ProtocolError("check protocol: a list of " + std::to_string(n) + " items in " +
                                std::to_string(m_rest.size()) + " bytes");
        return n;
    }

    void end() const
    {
        // Every decode ends here, so a payload longer than its message's fields is refused, not
        // silently accepted.
        if (!m_rest.empty())
            throw ProtocolError("check protocol: " + std::to_string(m_rest.size()) + " bytes left over");
    }

private:
    std::string_view take(std::size_t n)
    {
        if (n > m_rest.size())
            throw ProtocolError("check protocol: a field cut short");
        // The returned view points into the payload, not into a copy; text() is the reader that
        // copies into a string.
        const std::string_view taken = m_rest.substr(0, n);
        m_rest.remove_prefix(n);
        return taken;
    }

    std::string_view m_rest;
};

// ---- Shared parts

void putHello(Writer& out, const Hello& hello)
{
    // The magic comes first so readHello can refuse a foreign stream before believing its version
    // number.
    out.bytes(std::string_view(kMagic, sizeof kMagic));
    out.number(hello.version);
}

Hello readHello(Reader& in)
{
    if (in.bytes(sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
        throw ProtocolError("check protocol: a Hello without the magic");
    return Hello{in.number()};
}

void putDigest(Writer& out, const HeaderDigest& digest)
{
    out.bytes(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

HeaderDigest readDigest(Reader& in)
{
    const std::string_view bytes = in.bytes(std::tuple_size_v<HeaderDigest>);
    // bytes() already took exactly the digest's fixed size, so the copy fills the digest fully.
    HeaderDigest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

// The message's account is never sent: it holds the password, and the receiver knows whose it is.
void putIdentity(Writer& out, const MessageIdentity& identity)
{
    // These fields must keep readIdentity's order: number, uid, the two digests, size.
    out.signedNumber(identity.number);
    out.text(identity.uid);
    putDigest(out, identity.messageId);
    putDigest(out, identity.headers);
    out.signedNumber(identity.bytes);
}

MessageIdentity readIdentity(Reader& in)
{
    MessageIdentity identity;
    identity.number = in.signedNumber();
    identity.uid = in.text();
    identity.messageId = readDigest(in);
    identity.headers = readDigest(in);
    identity.bytes = in.signedNumber();
    return identity;
}

void putMessage(Writer& out, const ListedMessage& m)
{
    putIdentity(out, m.identity);
    out.text(m.fromText);
    out.text(m.subjectText);
}

ListedMessage readMessage(Reader& in)
{
    ListedMessage m;
    m.identity = readIdentity(in);
    m.fromText = in.text();
    m.subjectText = in.text();
    return m;
}

void putListing(Writer& out, const AccountListing& listing)
{
    // The count is written before the messages so readListing can hold it against the bytes left.
    out.count(listing.messages().size());
    for (const ListedMessage& m : listing.messages())
        putMessage(out, m);
}

AccountListing readListing(Reader& in)
{
    AccountListing listing;
    // Each message takes at least kLeastListedMessageBytes, so a claimed count the payload cannot
    // hold throws before any message is read.
    const std::uint32_t n = in.count(kLeastListedMessageBytes);
    for (std::uint32_t i = 0; i < n; ++i)
        listing.add(readMessage(in));
    return listing;
}

// ---- To the helper

void putOrder(Writer& out, const AccountOrder& order)
{
    out.text(order.server);
    out.text(order.user);
    out.text(order.password);
    out.text(order.accessToken);
    out.signedNumber(order.mostListed);
    out.signedNumber(order.listingBudget);
    out.signedNumber(order.timeOut);
    out.signedNumber(order.connectTimeOut);
    out.signedNumber(order.readLnTimeOut);
    out.text(order.unaskedCertificateFailure);
    out.flag(order.stlsRemembered);
    // The certificate count is followed by each hash and trust flag; readOrder holds it against
    // kLeastCertificateBytes, a text length plus a flag.
    out.count(order.certificates.size());
    for (const CertificateWord& word : order.certificates) {
        out.text(word.sha256);
        out.flag(word.trusted);
    }
    // A presence flag, then the earlier listing only when there is one; readOrder makes a shared
    // listing only when the flag is 1.
    out.flag(order.earlier != nullptr);
    if (order.earlier)
        putListing(out, *order.earlier);
    out.flag(order.earlierStored);
}

AccountOrder readOrder(Reader& in)
{
    AccountOrder order;
    order.server = in.text();
    order.user = in.text();
    order.password = in.text();
    order.accessToken = in.text();
    order.mostListed = in.signedNumber();
    order.listingBudget = in.signedNumber();
    order.timeOut = in.signedNumber();
    order.connectTimeOut = in.signedNumber();
    order.readLnTimeOut = in.signedNumber();
    order.unaskedCertificateFailure = in.text();
    order.stlsRemembered = in.flag();
    const std::uint32_t words = in.count(kLeastCertificateBytes);
    for (std::uint32_t i = 0; i < words; ++i) {
        CertificateWord word;
        word.sha256 = in.text();
        word.trusted = in.flag();
        order.certificates.push_back(std::move(word));
    }
    if (in.flag())
        order.earlier = std::make_shared<const AccountListing>(readListing(in));
    order.earlierStored = in.flag();
    return order;
}

void putWatchOrder(Writer& out, const WatchOrder& order)
{
    // A watch order is a whole account order followed by its three timings, read back by
    // readWatchOrder in the same order.
    putOrder(out, order.account);
    out.signedNumber(order.idleMs);
    out.signedNumber(order.retryFirstMs);
    out.signedNumber(order.retryMostMs);
}

WatchOrder readWatchOrder(Reader& in)
{
    WatchOrder order;
    order.account = readOrder(in);
    order.idleMs = in.signedNumber();
    order.retryFirstMs = in.signedNumber();
    order.retryMostMs = in.signedNumber();
    return order;
}

// ---- From the helper

void putUrgency(Writer& out, FailureUrgency urgency)
{
    // One byte, 0 or 1; readUrgency throws on any other value rather than guessing an urgency.
    out.byte(urgency == FailureUrgency::MayPass ? 1 : 0);
}

FailureUrgency readUrgency(Reader& in)
{
    switch (in.byte()) {
    case 0:
        return FailureUrgency::AtOnce;
    case 1:
        return FailureUrgency::MayPass;
    default:
        throw ProtocolError("check protocol: an unknown failure urgency");
    }
}

// Joins the lambdas into one visitor for std::visit, one per alternative; the deduction guide
// below lets it be built from lambdas without naming their types.
template <class... F> struct Overloaded : F...
{
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

bool sameIdentity(const MessageIdentity& a, const MessageIdentity& b)
{
    // accountOf of both is compared beside every field that putIdentity writes.
    return accountOf(a) == accountOf(b) && a.number == b.number && a.uid == b.uid &&
           a.messageId == b.messageId && a.headers == b.headers && a.bytes == b.bytes;
}

bool sameMessage(const ListedMessage& a, const ListedMessage& b)
{
    return sameIdentity(a.identity, b.identity) && a.fromText == b.fromText && a.subjectText == b.subjectText;
}

bool sameListing(const AccountListing& a, const AccountListing& b)
{
    const auto& x = a.messages();
    const auto& y = b.messages();
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!sameIdentity(x[i].identity, y[i].identity) || x[i].fromText != y[i].fromText ||
            x[i].subjectText != y[i].subjectText)
            return false;
    return true;
}
} // namespace

// The earlier listings are compared by content, not by pointer: both absent, or both present and
// equal message for message.
bool operator==(const AccountOrder& a, const AccountOrder& b)
{
    return a.server == b.server && a.user == b.user && a.password == b.password &&
           a.accessToken == b.accessToken && a.mostListed == b.mostListed &&
           a.listingBudget == b.listingBudget && a.timeOut == b.timeOut &&
           a.connectTimeOut == b.connectTimeOut && a.readLnTimeOut == b.readLnTimeOut &&
           a.unaskedCertificateFailure == b.unaskedCertificateFailure &&
           a.stlsRemembered == b.stlsRemembered && a.certificates == b.certificates &&
           (a.earlier != nullptr) == (b.earlier != nullptr) &&
           (!a.earlier || sameListing(*a.earlier, *b.earlier)) && a.earlierStored == b.earlierStored;
}

bool operator==(const WatchOrder& a, const WatchOrder& b)
{
    return a.account == b.account && a.idleMs == b.idleMs && a.retryFirstMs == b.retryFirstMs &&
           a.retryMostMs == b.retryMostMs;
}

bool operator==(const Line& a, const Line& b)
{
    // Both lines must agree on whether a message is held and, when one is, on its contents;
    // arrived is compared either way.
    return a.text == b.text && a.message.has_value() == b.message.has_value() &&
           (!a.message || sameMessage(*a.message, *b.message)) && a.arrived == b.arrived;
}

std::string encode(const ToHelper& message)
{
    return std::visit(Overloaded{[](const Hello& m) {
                                     // Messages to the helper are held to kMostOrderBytes and
                                     // those from it to kMostFrameBytes; Writer throws when a
                                     // frame would pass its limit.
                                     Writer out(to::kHello, kMostOrderBytes);
                                     putHello(out, m);
                                     return std::move(out).frame();
                                 },
                                 [](const AccountOrder& m) {
                                     Writer out(to::kAccountOrder, kMostOrderBytes);
                                     putOrder(out, m);
                                     return std::move(out).frame();
                                 },
                                 [](const Answer& m) {
                                     Writer out(to::kAnswer, kMostOrderBytes);
                                     out.flag(m.trust);
                                     return std::move(out).frame();
                                 },
                                 [](const WatchOrder& m) {
                                     Writer out(to::kWatchOrder, kMostOrderBytes);
                                     putWatchOrder(out, m);
                                     return std::move(out).frame();
                                 }},
                      message);
}

std::string encode(const FromHelper& message)
{
    return std::visit(
        Overloaded{[](const Hello& m) {
                       Writer out(from::kHello, kMostFrameBytes);
                       putHello(out, m);
                       return std::move(out).frame();
                   },
                   [](const Line& m) {
                       Writer out(from::kLine, kMostFrameBytes);
                       out.text(m.text);
                       out.flag(m.message.has_value());
                       if (m.message) {
                           putMessage(out, *m.message);
                           // arrived is written only after a message, and decodeFromHelper reads
                           // it only in that case.
                           out.flag(m.arrived);
                       }
                       return std::move(out).frame();
                   },
                   [](const LoggedIn& m) {
                       Writer out(from::kLoggedIn, kMostFrameBytes);
                       out.signedNumber(m.delaySeconds);
                       out.flag(m.afterLogIn);
                       out.flag(m.refused);
                       return std::move(out).frame();
                   },
                   [](const Question& m) {
                       Writer out(from::kQuestion, kMostFrameBytes);
                       out.text(m.text);
                       out.text(m.server);
                       out.text(m.sha256);
                       return std::move(out).frame();
                   },
                   [](const StlsOffered& m) {
                       Writer out(from::kStlsOffered, kMostFrameBytes);
                       out.text(m.server);
                       return std::move(out).frame();
                   },
                   [](const Listed& m) {
                       Writer out(from::kListed, kMostFrameBytes);
                       out.signedNumber(m.count);
                       out.count(m.alerts.size());
                       for (const std::string& alert : m.alerts)
                           out.text(alert);
                       return std::move(out).frame();
                   },
                   [](const Failed& m) {
                       Writer out(from::kFailed, kMostFrameBytes);
                       out.text(m.message);
                       putUrgency(out, m.urgency);
                       out.flag(m.tokenRefused);
                       return std::move(out).frame();
                   },
                   [](const Alive&) { return Writer(from::kAlive, kMostFrameBytes).frame(); },
                   [](const NoIdle&) { return Writer(from::kNoIdle, kMostFrameBytes).frame(); }},
        message);
}

ToHelper decodeToHelper(std::string_view payload)
{
    Reader in(payload);
    ToHelper message;
    // An empty payload throws in type() as a field cut short, before any switch case.
    switch (in.type()) {
    case to::kHello:
        message = readHello(in);
        break;
    case to::kAccountOrder:
        message = readOrder(in);
        break;
    case to::kAnswer:
        message = Answer{in.flag()};
        break;
    case to::kWatchOrder:
        message = readWatchOrder(in);
        break;
    default:
        throw ProtocolError("check protocol: an unknown message to the helper");
    }
    in.end();
    return message;
}

FromHelper decodeFromHelper(std::string_view payload)
{
    Reader in(payload);
    FromHelper message;
    switch (in.type()) {
    case from::kHello:
        message = readHello(in);
        break;
    case from::kLine: {
        Line line;
        line.text = in.text();
        if (in.flag()) {
            line.message = readMessage(in);
            line.arrived = in.flag();
        }
        message = std::move(line);
        break;
    }
    case from::kLoggedIn: {
        LoggedIn logIn;
        logIn.delaySeconds = in.signedNumber();
        logIn.afterLogIn = in.flag();
        logIn.refused = in.flag();
        message = logIn;
        break;
    }
    case from::kQuestion: {
        Question question;
        question.text = in.text();
        question.server = in.text();
        question.sha256 = in.text();
        message = std::move(question);
        break;
    }
    case from::kStlsOffered:
        message = StlsOffered{in.text()};
        break;
    case from::kListed: {
        Listed listed;
        listed.count = in.signedNumber();
        // Each alert takes at least its four-byte length, so the count is held against that.
        const std::uint32_t alerts = in.count(4);
        for (std::uint32_t i = 0; i < alerts; ++i)
            listed.alerts.push_back(in.text());
        message = std::move(listed);
        break;
    }
    case from::kFailed: {
        Failed failed;
        failed.message = in.text();
        failed.urgency = readUrgency(in);
        failed.tokenRefused = in.flag();
        message = std::move(failed);
        break;
    }
    case from::kAlive:
        message = Alive{};
        break;
    case from::kNoIdle:
        message = NoIdle{};
        break;
    default:
        throw ProtocolError("check protocol: an unknown message from the helper");
    }
    in.end();
    return message;
}

void FrameReader::append(std::string_view bytes)
{
    // The bytes read are dropped once they are at least half of what is held: each byte is moved a
    // bounded number of times, however the stream is cut.
    if (m_at > 0 && m_at >= m_bytes.size() - m_at) {
        m_bytes.erase(0, m_at);
        m_at = 0;
    }
    m_bytes.append(bytes);
}

std::optional<std::string> FrameReader::next()
{
    // Fewer than four pending bytes cannot hold the length yet; nothing is consumed, and the
    // caller appends more and calls again.
    if (pending() < kLengthBytes)
        return std::nullopt;
    // The length is judged as soon as it is in, before a byte of a frame that will not do is held.
    const std::uint32_t length = numberAt(m_bytes.data() + m_at);
    // A zero length would have no type byte, and one past m_most throws as soon as its four bytes
    // are in.
    if (length == 0 || length > m_most)
        throw ProtocolError("check protocol: a frame of " + std::to_string(length) + " bytes");
    if (pending() - kLengthBytes < length)
        return std::nullopt;
    // Moving past the frame first makes the test below true only when this frame began at the very
    // front and ends the buffer.
    m_at += kLengthBytes + length;
    if (m_at == m_bytes.size() && m_at == kLengthBytes + length) {
        // The one frame held is the payload: its bytes are handed over, not copied (an order may hold
        // an account's whole earlier listing).
        std::string payload = std::move(m_bytes);
        // Erasing the four length bytes moves the payload within the same string, keeping the
        // storage it was moved with.
        payload.erase(0, kLengthBytes);
        m_bytes = std::string();
        m_at = 0;
        return payload;
    }
    // m_at now stands just past this frame, so its payload starts length bytes before it.
    std::string payload = m_bytes.substr(m_at - length, length);
    if (m_at == m_bytes.size()) {
        // What a large frame took is given back, not kept for the small ones that follow.
        m_bytes = std::string();
        m_at = 0;
    }
    return payload;
}
} // namespace checkprotocol
