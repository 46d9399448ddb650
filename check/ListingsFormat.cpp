#include "check/ListingsFormat.h"

#include <cstring>
#include <limits>
#include <tuple>
#include <zlib.h>

#include "check/MailboxWalk.h"

namespace
{
constexpr char kMagic[8] = {'B', 'R', 'V', 'K', 'L', 'I', 'S', 'T'};
constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 + 4 + 8;
// The least bytes an account and a message take: what a claimed count is held against before
// anything is made for it.
constexpr std::size_t kLeastAccountBytes = 4 + 4 + 4 + 4;
constexpr std::size_t kLeastMessageBytes = 4 + 4 + 3 * 4 + 2 * std::tuple_size_v<HeaderDigest>;

void putU32(std::string& out, std::uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.append(bytes, 4);
}

void putU64(std::string& out, std::uint64_t v)
{
    putU32(out, static_cast<std::uint32_t>(v));
    putU32(out, static_cast<std::uint32_t>(v >> 32));
}

void putDigest(std::string& out, const HeaderDigest& digest)
{
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

void putText(std::string& out, const std::string& text)
{
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

std::uint32_t checksum(std::string_view bytes)
{
    uLong crc = crc32_z(0, nullptr, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    return static_cast<std::uint32_t>(crc);
}

// Reads the body front to back; the first read past the end spoils it, and every later read gives
// nothing.
class Reader
{
public:
    explicit Reader(std::string_view bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}

    bool ok() const { return m_ok; }
    std::size_t left() const { return static_cast<std::size_t>(m_end - m_at); }

    std::uint32_t u32()
    {
        if (!take(4))
            return 0;
        const auto* b = reinterpret_cast<const unsigned char*>(m_at - 4);
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    }

    std::uint64_t u64()
    {
        const std::uint64_t low = u32();
        return low | std::uint64_t{u32()} << 32;
    }

    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

    std::string text()
    {
        const std::uint32_t size = u32();
        if (!take(size))
            return {};
        return std::string(m_at - size, size);
    }

    void digest(HeaderDigest& into)
    {
        if (take(into.size()))
            std::memcpy(into.data(), m_at - into.size(), into.size());
    }

    void fail() { m_ok = false; }

private:
    bool take(std::size_t n)
    {
        if (!m_ok || n > left()) {
            m_ok = false;
            return false;
        }
        m_at += n;
        return true;
    }

    const char* m_at;
    const char* m_end;
    bool m_ok = true;
};

void putListing(std::string& out, const AccountKey& key, const AccountListing& listing)
{
    putText(out, key.host);
    putU32(out, static_cast<std::uint32_t>(key.port));
    putText(out, key.user);
    const auto& messages = listing.messages();
    // The highest-numbered messages are the newest.
    const std::size_t from = messages.size() > static_cast<std::size_t>(kMostListedMessages)
                                 ? messages.size() - static_cast<std::size_t>(kMostListedMessages)
                                 : 0;
    putU32(out, static_cast<std::uint32_t>(messages.size() - from));
    for (std::size_t i = from; i < messages.size(); ++i) {
        const ListedMessage& m = messages[i];
        putU32(out, static_cast<std::uint32_t>(m.identity.number));
        putU32(out, static_cast<std::uint32_t>(m.identity.bytes));
        putText(out, m.identity.uid);
        putDigest(out, m.identity.messageId);
        putDigest(out, m.identity.headers);
        putText(out, m.fromText);
        putText(out, m.subjectText);
    }
}

bool readListing(Reader& in, ListingRecord& record)
{
    AccountKey key;
    key.host = in.text();
    const std::uint32_t port = in.u32();
    key.user = in.text();
    const std::uint32_t count = in.u32();
    if (!in.ok() || port > 65535 || count > static_cast<std::uint32_t>(kMostListedMessages) ||
        count > in.left() / kLeastMessageBytes)
        return false;
    key.port = static_cast<int>(port);
    AccountListing listing;
    const auto account = std::make_shared<const MailAccount>(MailAccount{key.host, key.user, {}});
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        ListedMessage m;
        m.identity.account = account;
        m.identity.number = in.i32();
        m.identity.bytes = in.i32();
        m.identity.uid = in.text();
        in.digest(m.identity.messageId);
        in.digest(m.identity.headers);
        m.fromText = in.text();
        m.subjectText = in.text();
        listing.add(std::move(m));
    }
    if (!in.ok() || record.last(key))
        return false; // cut short, or an account twice: not a file of ours
    record.restore(key, std::move(listing));
    return true;
}
} // namespace

std::string encodeListings(const ListingRecord& record)
{
    std::string body;
    putU32(body, static_cast<std::uint32_t>(record.all().size()));
    for (const auto& [key, listing] : record.all())
        putListing(body, key, *listing);
    std::string out(kMagic, sizeof kMagic);
    out.reserve(kHeaderBytes + body.size());
    putU32(out, kListingsVersion);
    putU32(out, checksum(body));
    putU64(out, body.size());
    out += body;
    return out;
}

std::optional<ListingRecord> decodeListings(std::string_view bytes)
{
    if (bytes.size() < kHeaderBytes || bytes.size() > kMostListingsBytes ||
        std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Reader header(bytes.substr(sizeof kMagic, kHeaderBytes - sizeof kMagic));
    const std::uint32_t version = header.u32();
    const std::uint32_t sum = header.u32();
    const std::uint64_t length = header.u64();
    const std::string_view body = bytes.substr(kHeaderBytes);
    if (version != kListingsVersion || length != body.size() || sum != checksum(body))
        return std::nullopt;
    Reader in(body);
    const std::uint32_t accounts = in.u32();
    if (!in.ok() || accounts > in.left() / kLeastAccountBytes)
        return std::nullopt;
    ListingRecord record;
    for (std::uint32_t i = 0; i < accounts; ++i)
        if (!readListing(in, record))
            return std::nullopt;
    if (!in.ok() || in.left() != 0)
        return std::nullopt;
    return record;
}
