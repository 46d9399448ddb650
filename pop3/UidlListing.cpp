#include "pop3/UidlListing.h"

#include <cstdint>

#include "platform/Exception.h"
#include "pop3/UidlLine.h"

namespace
{
std::string withoutLineEnd(const std::string& line)
{
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n')
        return line.substr(0, line.size() - 2);
    if (!line.empty() && line.back() == '\n')
        return line.substr(0, line.size() - 1);
    return line;
}
} // namespace

std::map<int, std::string> ListUniqueIds(TNMPOP3& client)
{
    std::map<int, std::string> uids;
    std::string reply;
    client.Transaction("UIDL", reply);
    if (!Pop3ReplyAccepted(reply))
        return uids; // no unique ids here: messages are told apart by their headers
    const std::int64_t most = static_cast<std::int64_t>(client.MailCount()) + 1;
    std::int64_t count = 0;
    for (;;) {
        std::string line;
        client.ReadLn(line);
        line = withoutLineEnd(line);
        if (line == ".")
            break;
        // A listing longer than the mailbox is no listing of it, and might never end.
        if (++count > most)
            throw Exception(UidlText::InvalidUidl);
        int number = 0;
        std::string uid;
        if (parseUidlLine(line, number, uid) && number <= client.MailCount())
            uids[number] = uid;
    }
    return uids;
}
