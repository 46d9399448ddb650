#include "check/MailboxWalk.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "check/ShortText.h"
#include "net/NthWord.h"
#include "platform/core/Conversions.h"
#include "pop3/HeaderText.h"

namespace
{
// The numbers to fetch are gathered a stretch at a time: a server may report a vast count.
constexpr std::int64_t kWalkStretch = 1024;

MessageIdentity identityOf(const MailboxListing& listing, const SharedAccount& account, std::int32_t n)
{
    MessageIdentity identity;
    identity.account = account;
    identity.number = n;
    if (const auto it = listing.uids.find(n); it != listing.uids.end())
        identity.uid = it->second;
    return identity;
}

// The message whose header block the client has just read.
ListedMessage fetched(const TSummary& summary, MessageIdentity identity)
{
    return listedFromHeader(summary.Header.Items(), summary.From, summary.Subject, summary.MessageId,
                            std::move(identity));
}

// A cached message as this connection numbers it.
ListedMessage recalled(const ListedMessage& before, const MessageIdentity& now, std::int32_t bytes)
{
    ListedMessage message = before;
    message.identity.account = now.account;
    message.identity.number = now.number;
    message.identity.uid = now.uid;
    message.identity.bytes = bytes;
    return message;
}

// Where the server refused LIST: a message at a time, as GetSummary does, its size from LIST n.
void walkOneByOne(TNMPOP3& client, const MailboxListing& listing, const SharedAccount& account,
                  std::int32_t count, const CachedMessage& cached,
                  const std::function<void(ListedMessage)>& take)
{
    // The numbers count in 64 bits: a count of 2147483647 must not wrap the loop around.
    for (std::int64_t wide = listing.first; wide <= count; ++wide) {
        const auto n = static_cast<std::int32_t>(wide);
        const MessageIdentity identity = identityOf(listing, account, n);
        if (const ListedMessage* before = cached(n)) {
            std::string reply;
            client.Transaction("LIST " + IntToStr(n), reply);
            const std::int32_t bytes = MessageSize(NthWord(reply, ' ', 3));
            if (bytes == before->identity.bytes) {
                take(recalled(*before, identity, bytes));
                continue;
            }
        }
        client.GetSummary(n);
        ListedMessage message = fetched(client.Summary, identity);
        message.identity.bytes = client.Summary.Bytes;
        take(std::move(message));
    }
}
} // namespace

ListedMessage listedFromHeader(const std::vector<std::string>& headerLines, std::string_view from,
                               std::string_view subject, std::string_view messageId, MessageIdentity identity)
{
    identity.messageId = messageIdDigest(messageId);
    identity.headers = headerDigest(from, subject);
    // Cleaned first, then cut: characters that are not shown do not count towards the 200.
    return ListedMessage{identity, shortenedText(decodeHeaderText(unfoldedField(headerLines, "From:"))),
                         shortenedText(decodeHeaderText(unfoldedField(headerLines, "Subject:")))};
}

void WalkMailbox(TNMPOP3& client, const MailboxListing& listing, const SharedAccount& account,
                 std::int32_t count, const CachedMessage& cached,
                 const std::function<void(ListedMessage)>& take)
{
    if (listing.sizesRefused) {
        walkOneByOne(client, listing, account, count, cached, take);
        return;
    }
    // Without listed sizes (LIST was not needed, every message being cached) a cached message keeps
    // the size it was listed with: the same unique id is the same message.
    static const std::map<int, std::string> kNoSizes;
    const std::map<int, std::string>& sizes = listing.sizes ? *listing.sizes : kNoSizes;
    const auto sizeOf = [&](std::int32_t n, const ListedMessage* before) {
        if (!listing.sizes && before)
            return before->identity.bytes;
        return ListedSize(sizes, n);
    };
    for (std::int64_t first = std::max(1, listing.first); first <= count; first += kWalkStretch) {
        const auto last = static_cast<std::int32_t>(std::min<std::int64_t>(count, first + kWalkStretch - 1));
        std::vector<std::int32_t> toFetch;
        for (std::int64_t n = first; n <= last; ++n)
            if (!cached(static_cast<std::int32_t>(n)))
                toFetch.push_back(static_cast<std::int32_t>(n));
        // Cached messages go in between the fetched ones, each at its own place. The numbers count in
        // 64 bits, so that the end past message 2147483647 does not wrap around.
        std::int64_t next = first;
        const auto recallUpTo = [&](std::int64_t end) {
            for (; next < end; ++next) {
                const auto n = static_cast<std::int32_t>(next);
                const ListedMessage* before = cached(n);
                if (!before)
                    continue; // only when the client was busy and fetched nothing
                take(recalled(*before, identityOf(listing, account, n), sizeOf(n, before)));
            }
        };
        client.GetSummaries(toFetch, [&](std::int32_t n) {
            recallUpTo(n);
            ListedMessage message = fetched(client.Summary, identityOf(listing, account, n));
            message.identity.bytes = sizeOf(n, nullptr);
            take(std::move(message));
            next = std::int64_t{n} + 1;
        });
        recallUpTo(std::int64_t{last} + 1);
    }
}

bool everyMessageCached(const CachedMessage& cached, std::int32_t first, std::int32_t count)
{
    for (std::int64_t n = first; n <= count; ++n)
        if (!cached(static_cast<std::int32_t>(n)))
            return false;
    return true;
}

std::int32_t FirstListed(std::int32_t count, std::int32_t most)
{
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::int64_t{count} - most + 1));
}

CachedMessage cacheLookup(const MailboxListing& listing, const AccountListing* earlier)
{
    if (!earlier || listing.uids.empty())
        return [](std::int32_t) -> const ListedMessage* { return nullptr; };
    // The ids given twice, found by sorting views of them (the listing's own strings stay where they
    // are): a copy of every id would cost as much as the listing's ids themselves.
    std::vector<std::string_view> ids;
    ids.reserve(listing.uids.size());
    for (const auto& [number, uid] : listing.uids)
        ids.emplace_back(uid);
    std::sort(ids.begin(), ids.end());
    auto twice = std::make_shared<std::set<std::string>>();
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == ids[i - 1])
            twice->emplace(ids[i]);
    return [&listing, earlier, twice](std::int32_t n) -> const ListedMessage* {
        const auto it = listing.uids.find(n);
        if (it == listing.uids.end() || twice->count(it->second) != 0)
            return nullptr;
        const ListedMessage* before = earlier->findUid(it->second);
        if (!before || !listing.sizes)
            return before;
        const auto size = listing.sizes->find(n);
        if (size == listing.sizes->end() || StrToIntDef(Trim(size->second), -1) != before->identity.bytes)
            return nullptr;
        return before;
    };
}
