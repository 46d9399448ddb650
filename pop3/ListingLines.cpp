#include "pop3/ListingLines.h"

#include "platform/core/Exception.h"
#include "pop3/ReplyText.h"

void ReadListingLines(TNMPOP3& client, std::int64_t most, const char* invalid,
                      const std::function<void(const std::string&)>& each)
{
    for (std::int64_t count = 0;;) {
        std::string line;
        client.ReadLn(line);
        line = withoutLineEnd(line);
        if (line == ".")
            return;
        if (++count > most) {
            // The rest of the listing, and where commands were sent together the replies after it, are
            // still coming: only a new connection is in step again.
            client.ResetConnection(&client);
            throw Exception(invalid);
        }
        each(line);
    }
}
