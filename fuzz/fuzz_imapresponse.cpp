// An IMAP server's response: whatever the bytes, the parser accepts nothing longer than its bound, a
// response it accepts has a tag and ends in a line end, every string it holds is a piece of the bytes'
// length at most, lists nest no deeper than the bound, and what the client reads from it (capabilities,
// UIDs, a fetched message, a mailbox) holds the ranges it promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imap/ImapData.h"
#include "imap/ImapResponse.h"

namespace
{
[[noreturn]] void fail()
{
    std::abort();
}

void checkValue(const imap::Value& value, std::size_t size, std::size_t depth)
{
    // depth counts the lists around the value, itself included when it is one.
    if ((value.kind == imap::Value::Kind::List && depth > imap::kMaxDepth) || value.text.size() > size)
        fail();
    if (value.kind == imap::Value::Kind::Number && value.number > 0x7FFFFFFFFFFFFFFFull)
        fail();
    if (value.kind != imap::Value::Kind::List && !value.items.empty())
        fail();
    for (const imap::Value& item : value.items)
        checkValue(item, size, depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::uint64_t literal = 0;
    if (imap::announcesLiteral(bytes, literal) && bytes.find('{') == std::string::npos)
        fail();
    imap::Response response;
    if (!imap::parseResponse(bytes, response))
        return 0;
    if (bytes.size() > imap::kMaxResponse || bytes.empty() || bytes.back() != '\n' || response.tag.empty())
        fail();
    if (response.text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
        fail();
    for (const imap::Value& value : response.data)
        checkValue(value, size, 1);

    std::vector<std::string> capabilities;
    if (imap::capabilities(response, capabilities))
        for (const std::string& c : capabilities)
            if (c.empty() || c != imap::upperAscii(c))
                fail();
    std::vector<std::uint32_t> uids;
    if (imap::searchUids(response, uids))
        for (std::uint32_t uid : uids)
            if (uid == 0)
                fail();
    imap::FetchedMessage message;
    if (imap::fetchedMessage(response, message) && message.hasUid && message.uid == 0)
        fail();
    imap::ListEntry entry;
    if (imap::listEntry(response, entry) && (entry.name.empty() || entry.delimiter.size() > 1))
        fail();
    return 0;
}
