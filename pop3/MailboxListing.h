#pragma once

// What the list fill asks of a mailbox once per connection: the messages' unique ids (UIDL) and
// their sizes (LIST without an argument), one exchange each, both sent at once where the server
// pipelines.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pop3/NMpop3.h"

namespace ListingText
{
inline constexpr char InvalidList[] = "Invalid LIST reply"; // Exception
} // namespace ListingText

struct MailboxListing
{
    // The lowest message number kept: a listing keeps the messages from here up to MailCount, so that
    // what it holds does not grow with the count a server claims.
    std::int32_t first = 1;
    // Message number -> unique id; empty where the server refuses UIDL.
    std::map<int, std::string> uids;
    // Message number -> its size as the server wrote it, not yet converted; none where the sizes were
    // not asked for or LIST was refused.
    std::optional<std::map<int, std::string>> sizes;
    // The server refused LIST: sizes come from LIST n, one message at a time.
    bool sizesRefused = false;
};

// UIDL and, with withSizes, LIST, on the client's open connection; the records kept are those of the
// messages first to MailCount. Lines that are no "n uid" or "n size" are passed over. Raises Exception
// "Invalid UIDL reply" or "Invalid LIST reply" when a listing has more lines than the mailbox has
// messages, and the client's failures.
MailboxListing ListMailbox(TNMPOP3& client, bool withSizes, std::int32_t first = 1);

// LIST on the client's open connection, for a listing made without sizes; the sizes kept are those from
// the listing's first message on. Raises as ListMailbox.
void ListSizes(TNMPOP3& client, MailboxListing& listing);

// A message's size as a LIST reply or listing line writes it, blanks and control characters around it
// removed, converted strictly: a piece that is no number raises "'<piece>' is not a valid integer
// value".
std::int32_t MessageSize(const std::string& piece);

// The size of message n as the listing gives it, converted strictly: a piece that is no number raises
// the conversion failure that names it, as the reply to LIST n would; a message that the listing
// does not hold has an empty piece.
std::int32_t ListedSize(const std::map<int, std::string>& sizes, int n);
