/*
 * Builds an IMAP message's list entry from its fetched header by the same path as a POP3 message.
 * The header is split into lines, the From, Subject and Message-ID names are given their expected
 * case, and listedFromHeader makes the entry. imapId parses a "UIDVALIDITY/UID" id on its own.
 */
#include "check/ImapListed.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "check/MailboxWalk.h"
#include "pop3/HeaderText.h"

namespace
{
// The header block's lines without their line ends, each field's name as the list's code expects it:
// a server may send the names in any case.
std::vector<std::string> headerLines(std::string_view header)
{
    static constexpr std::string_view kNames[] = {"From:", "Subject:", "Message-ID:"};
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find('\n', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string line(header.substr(at, end - at));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = end + 1;
        // An empty line ends the header block, so nothing after it is taken.
        if (line.empty())
            break;
        // For example, "subject: Hi" becomes "Subject: Hi", so that unfoldedField finds it by the
        // exact name.
        for (const std::string_view name : kNames)
            if (line.size() >= name.size() &&
                imap::upperAscii(line.substr(0, name.size())) == imap::upperAscii(name))
                line.replace(0, name.size(), name);
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

ListedMessage listedFromImap(const imap::FetchedMessage& fetched, MessageIdentity identity)
{
    const std::vector<std::string> lines = headerLines(fetched.header);
    // The fetched size is 64-bit, and a size past INT_MAX is held at INT_MAX.
    identity.bytes = static_cast<int>(std::min<std::uint64_t>(fetched.size, std::numeric_limits<int>::max()));
    return listedFromHeader(lines, unfoldedField(lines, "From:"), unfoldedField(lines, "Subject:"),
                            unfoldedField(lines, "Message-ID:"), std::move(identity));
}

bool imapId(const std::string& uid, std::uint32_t& validity, std::uint32_t& number)
{
    const std::size_t slash = uid.find('/');
    if (slash == std::string::npos)
        return false;
    const auto part = [](const std::string& digits, std::uint32_t& out) {
        // Ten digits at most keep stoull in range. For example, "0/5" fails as zero, and
        // "4294967296/1" fails as above UINT32_MAX.
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::uint64_t value = std::stoull(digits);
        if (value == 0 || value > UINT32_MAX)
            return false;
        out = static_cast<std::uint32_t>(value);
        return true;
    };
    // Only the first slash splits, so "1/2/3" leaves "2/3" as the UID, and that fails on its
    // slash.
    return part(uid.substr(0, slash), validity) && part(uid.substr(slash + 1), number);
}
