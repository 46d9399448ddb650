/*
 * Recognizes an IMAP greeting on a POP3 connection and builds the failure text that names the
 * Server cell to write instead.
 */
#include "pop3/ImapGreeting.h"

#include "platform/core/Conversions.h"
#include "pop3/ReplyText.h"

bool isImapGreeting(const std::string& greeting)
{
    const std::string upper = asciiUpper(greeting);
    for (const char* start : {"* OK", "* PREAUTH", "* BYE"}) {
        const std::string word(start);
        // The start must be followed by the end, a blank or a line end, so "* OKAY" is no
        // greeting; "* ok" is one, since the greeting was upper-cased first.
        if (upper.compare(0, word.size(), word) == 0 &&
            (upper.size() == word.size() || upper[word.size()] == ' ' || upper[word.size()] == '\r' ||
             upper[word.size()] == '\n'))
            return true;
    }
    return false;
}

std::string imapGreetingFailure(const ServerCell& cell, std::int32_t port)
{
    std::string cells;
    if (port == 993)
        cells = "imaps://" + cell.host;
    else if (port == 143)
        cells = "imap://" + cell.host;
    else
        cells = "imaps://" + cell.host + ":" + IntToStr(port) + " eller imap://" + cell.host + ":" +
                IntToStr(port);
    return kImapGreetingText + cells + kImapGreetingCell;
}
