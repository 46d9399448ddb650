#include "check/ListingsFormat.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>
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
constexpr std::size_t kLeastPaceBytes = 4 + 4 + 4 + 8 + 4 + 4;
// The longest LOGIN-DELAY that a CAPA line can ask for (capaLoginDelay: nine digits).
constexpr std::uint32_t kMostDelaySeconds = 999'999'999;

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
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }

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

// What the decoded listings take in memory, counted before each part is made where its size is known
// up front (a claimed count of accounts or messages), else as it is read. The figures are libstdc++'s
// and glibc's: a tree node's links, a shared_ptr's control block, a string that keeps up to 15 bytes
// in itself, and an allocation's header and rounding.
class HeldBytes
{
public:
    // Whether count parts of each bytes still fit in the bound; counted when they do.
    bool add(std::size_t count, std::size_t each)
    {
        if (each != 0 && count > (kMostListingsHeldBytes - m_held) / each)
            return false;
        m_held += count * each;
        return true;
    }
    bool add(std::size_t bytes) { return add(1, bytes); }

    static constexpr std::size_t allocation(std::size_t bytes) { return (bytes + 8 + 15) & ~std::size_t{15}; }
    static std::size_t text(const std::string& t) { return t.size() < 16 ? 0 : allocation(t.size() + 1); }

private:
    std::size_t m_held = 0;
};

constexpr std::size_t kNodeLinks = 32;
// An account's entry in the record's map and set, and its listing.
constexpr std::size_t kAccountHeld =
    HeldBytes::allocation(sizeof(AccountKey) + sizeof(std::shared_ptr<const AccountListing>) + kNodeLinks) +
    HeldBytes::allocation(sizeof(AccountKey) + kNodeLinks) +
    HeldBytes::allocation(sizeof(AccountListing) + 16);
// A unique id's entry in its listing's index.
constexpr std::size_t kUidHeld =
    HeldBytes::allocation(sizeof(std::pair<const std::string, std::size_t>) + kNodeLinks);

// An account's entry in the pace's map.
constexpr std::size_t kPaceHeld =
    HeldBytes::allocation(sizeof(AccountKey) + sizeof(LoginPace::LastLogIn) + kNodeLinks);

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

bool readListing(Reader& in, ListingRecord& record, HeldBytes& held)
{
    AccountKey key;
    key.host = in.text();
    const std::uint32_t port = in.u32();
    key.user = in.text();
    const std::uint32_t count = in.u32();
    if (!in.ok() || port > 65535 || count > static_cast<std::uint32_t>(kMostListedMessages) ||
        count > in.left() / kLeastMessageBytes)
        return false;
    // The host and user are kept with the account, twice, and once more in the account that its
    // messages share.
    const std::size_t accountBytes = HeldBytes::text(key.host) + HeldBytes::text(key.user);
    if (!held.add(3 * accountBytes + HeldBytes::allocation(sizeof(MailAccount) + 16)) ||
        !held.add(count, sizeof(ListedMessage)))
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
        const std::size_t texts =
            HeldBytes::text(m.identity.uid) + HeldBytes::text(m.fromText) + HeldBytes::text(m.subjectText);
        if (!held.add(texts) ||
            (!m.identity.uid.empty() && !held.add(kUidHeld + HeldBytes::text(m.identity.uid))))
            return false;
        listing.add(std::move(m));
    }
    if (!in.ok() || record.last(key))
        return false; // cut short, or an account twice: not a file of ours
    record.restore(key, std::move(listing));
    return true;
}

void putPace(std::string& out, const LoginPace& pace)
{
    std::uint32_t count = 0;
    for (const auto& entry : pace.all())
        count += entry.second.delaySeconds > 0 ? 1 : 0;
    putU32(out, count);
    for (const auto& [key, last] : pace.all()) {
        // An account whose server asks for no pause has nothing to keep.
        if (last.delaySeconds <= 0)
            continue;
        putText(out, key.host);
        putU32(out, static_cast<std::uint32_t>(key.port));
        putText(out, key.user);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(last.at.time_since_epoch());
        putU64(out, static_cast<std::uint64_t>(ms.count()));
        putU32(out, static_cast<std::uint32_t>(
                        std::min<std::int64_t>(last.delaySeconds, std::int64_t{kMostDelaySeconds})));
        putU32(out, last.afterLogIn ? 1 : 0);
    }
}

bool readPace(Reader& in, LoginPace& pace, HeldBytes& held)
{
    const std::uint32_t count = in.u32();
    if (!in.ok() || count > in.left() / kLeastPaceBytes || !held.add(count, kPaceHeld))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        AccountKey key;
        key.host = in.text();
        const std::uint32_t port = in.u32();
        key.user = in.text();
        const std::int64_t ms = in.i64();
        const std::uint32_t delay = in.u32();
        const std::uint32_t afterLogIn = in.u32();
        // A time that a system clock cannot hold is no time of ours.
        constexpr std::int64_t kMostMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(LoginPace::Clock::duration::max()).count();
        if (!in.ok() || port > 65535 || delay == 0 || delay > kMostDelaySeconds || afterLogIn > 1 ||
            ms > kMostMs || ms < -kMostMs)
            return false;
        key.port = static_cast<int>(port);
        if (pace.all().count(key) || !held.add(HeldBytes::text(key.host) + HeldBytes::text(key.user)))
            return false;
        pace.restore(key, LoginPace::LastLogIn{LoginPace::Clock::time_point{std::chrono::milliseconds{ms}},
                                               static_cast<std::int32_t>(delay), afterLogIn == 1});
    }
    return true;
}
} // namespace

std::string encodeListings(const ListingRecord& record, const LoginPace& pace)
{
    std::string body;
    putU32(body, static_cast<std::uint32_t>(record.all().size()));
    for (const auto& [key, listing] : record.all())
        putListing(body, key, *listing);
    putPace(body, pace);
    std::string out(kMagic, sizeof kMagic);
    out.reserve(kHeaderBytes + body.size());
    putU32(out, kListingsVersion);
    putU32(out, checksum(body));
    putU64(out, body.size());
    out += body;
    return out;
}

std::optional<StoredChecks> decodeListings(std::string_view bytes)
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
    HeldBytes held;
    if (!in.ok() || accounts > in.left() / kLeastAccountBytes || !held.add(accounts, kAccountHeld))
        return std::nullopt;
    StoredChecks stored;
    for (std::uint32_t i = 0; i < accounts; ++i)
        if (!readListing(in, stored.listings, held))
            return std::nullopt;
    if (!readPace(in, stored.pace, held) || !in.ok() || in.left() != 0)
        return std::nullopt;
    return stored;
}
