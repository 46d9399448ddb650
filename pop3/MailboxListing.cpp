/*
 * Fetches a mailbox's UIDL and LIST listings, both sent at once where the server pipelines,
 * otherwise one exchange after the other. readSizes fills the listing's size map or marks LIST
 * refused, and ListedSize converts one message's listed size.
 */
#include "pop3/MailboxListing.h"

#include "net/NthWord.h"
#include "platform/core/Conversions.h"
#include "pop3/ListingLines.h"
#include "pop3/ReplyText.h"
#include "pop3/UidlListing.h"

namespace
{
void readSizes(TNMPOP3& client, const std::string& reply, MailboxListing& listing)
{
    if (!Pop3ReplyAccepted(reply)) {
        listing.sizesRefused = true;
        return;
    }
    std::map<int, std::string> sizes;
    // ReadListingLines allows one line more than the message count before it raises InvalidList.
    const std::int64_t most = static_cast<std::int64_t>(client.MailCount()) + 1;
    ReadListingLines(client, most, ListingText::InvalidList, [&](const std::string& line) {
        const std::int32_t number = StrToIntDef(NthWord(line, ' ', 1), 0);
        // A first word that is no number gives 0 and is skipped, as are numbers below first or
        // above MailCount.
        if (number >= listing.first && number > 0 && number <= client.MailCount())
            sizes[number] = NthWord(line, ' ', 2);
    });
    listing.sizes = std::move(sizes);
}
} // namespace

MailboxListing ListMailbox(TNMPOP3& client, bool withSizes, std::int32_t first)
{
    MailboxListing listing;
    listing.first = first;
    std::string reply;
    if (withSizes && client.Pipelining()) {
        client.SendCommands({"UIDL", "LIST"});
        // Replies come in the order sent: the UIDL status line first, then its listing, then
        // LIST's status line.
        client.ReadLn(reply);
        listing.uids = ReadUniqueIds(client, reply, first);
        client.ReadLn(reply);
        readSizes(client, reply, listing);
        return listing;
    }
    listing.uids = ListUniqueIds(client, first);
    if (withSizes)
        ListSizes(client, listing);
    return listing;
}

void ListSizes(TNMPOP3& client, MailboxListing& listing)
{
    std::string reply;
    client.Transaction("LIST", reply);
    readSizes(client, reply, listing);
}

std::int32_t MessageSize(const std::string& piece)
{
    return StrToInt(Trim(piece));
}

std::int32_t ListedSize(const std::map<int, std::string>& sizes, int n)
{
    const auto it = sizes.find(n);
    // A message the listing lacks converts an empty piece, which raises the conversion failure.
    return MessageSize(it == sizes.end() ? std::string() : it->second);
}
