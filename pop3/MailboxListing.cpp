#include "pop3/MailboxListing.h"

#include "net/NthWord.h"
#include "platform/Conversions.h"
#include "pop3/ListingLines.h"
#include "pop3/UidlListing.h"

namespace
{
std::map<int, std::string> readSizes(TNMPOP3& client)
{
    std::map<int, std::string> sizes;
    const std::int64_t most = static_cast<std::int64_t>(client.MailCount()) + 1;
    ReadListingLines(client, most, ListingText::InvalidList, [&](const std::string& line) {
        const std::int32_t number = StrToIntDef(NthWord(line, ' ', 1), 0);
        if (number > 0 && number <= client.MailCount())
            sizes[number] = NthWord(line, ' ', 2);
    });
    return sizes;
}
} // namespace

MailboxListing ListMailbox(TNMPOP3& client, bool withSizes)
{
    MailboxListing listing;
    std::string reply;
    if (withSizes && client.Pipelining()) {
        client.SendCommands({"UIDL", "LIST"});
        client.ReadLn(reply);
        listing.uids = ReadUniqueIds(client, reply);
        client.ReadLn(reply);
    } else {
        client.Transaction("UIDL", reply);
        listing.uids = ReadUniqueIds(client, reply);
        if (!withSizes)
            return listing;
        client.Transaction("LIST", reply);
    }
    if (Pop3ReplyAccepted(reply))
        listing.sizes = readSizes(client);
    return listing;
}

std::int32_t ListedSize(const std::map<int, std::string>& sizes, int n)
{
    const auto it = sizes.find(n);
    return StrToInt(Trim(it == sizes.end() ? std::string() : it->second));
}
