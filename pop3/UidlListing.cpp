/*
 * ListUniqueIds sends UIDL and passes its status line to ReadUniqueIds. ReadUniqueIds reads the
 * listing lines through ReadListingLines and keeps each line that parses as "n uid" with n between
 * first and MailCount.
 */
#include "pop3/UidlListing.h"

#include <cstdint>

#include "pop3/ListingLines.h"
#include "pop3/UidlLine.h"

std::map<int, std::string> ReadUniqueIds(TNMPOP3& client, const std::string& reply, std::int32_t first)
{
    std::map<int, std::string> uids;
    if (!Pop3ReplyAccepted(reply))
        return uids; // no unique ids here: messages are told apart by their headers
    const std::int64_t most = static_cast<std::int64_t>(client.MailCount()) + 1;
    ReadListingLines(client, most, UidlText::InvalidUidl, [&](const std::string& line) {
        int number = 0;
        std::string uid;
        // A number outside first..MailCount is dropped, and a number listed twice keeps the last
        // id read.
        if (parseUidlLine(line, number, uid) && number >= first && number <= client.MailCount())
            uids[number] = uid;
    });
    return uids;
}

std::map<int, std::string> ListUniqueIds(TNMPOP3& client, std::int32_t first)
{
    std::string reply;
    client.Transaction("UIDL", reply);
    return ReadUniqueIds(client, reply, first);
}
