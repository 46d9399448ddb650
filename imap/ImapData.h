#pragma once

// What the client takes from a parsed response: capabilities, the UIDs of a search, a fetched
// message's UID, size and header fields, a mailbox of a listing, a response code's number. Each
// checks the values' kinds and ranges, and refuses (false) what the grammar allows but the answer may
// not hold.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imap/ImapResponse.h"

namespace imap
{
// The capabilities of a CAPABILITY response or a [CAPABILITY ...] code, upper case; false when the
// response holds none.
bool capabilities(const Response& response, std::vector<std::string>& out);

// The UIDs of a SEARCH response, appended to out: each a number from 1 to 2^32 - 1.
bool searchUids(const Response& response, std::vector<std::uint32_t>& out);

struct FetchedMessage
{
    std::uint32_t uid = 0;
    std::uint64_t size = 0; // RFC822.SIZE
    std::string header;     // the BODY[HEADER.FIELDS (...)] bytes; empty for NIL
    bool hasUid = false;
    bool hasSize = false;
    bool hasHeader = false;
};
// A FETCH response's items: UID, RFC822.SIZE and a BODY[HEADER.FIELDS ...] section are read, others
// (FLAGS, MODSEQ) skipped. False for an item without its value, an item named twice, or a value of the
// wrong kind.
bool fetchedMessage(const Response& response, FetchedMessage& out);

struct ListEntry
{
    std::vector<std::string> attributes; // as sent ("\Trash", "\HasNoChildren")
    std::string delimiter;               // one character; empty for NIL (a flat name space)
    std::string name;                    // as sent: modified UTF-7 (RFC 3501 section 5.1.3)
};
// A LIST response.
bool listEntry(const Response& response, ListEntry& out);

// The number of a status response's code ("[UIDVALIDITY 3857529045]"): true when the response has
// that code with a number from 1 to 2^32 - 1.
bool codeNumber(const Response& response, std::string_view code, std::uint32_t& out);

// A to Z for a to z.
std::string upperAscii(std::string_view text);
} // namespace imap
