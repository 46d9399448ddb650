/*
 * Builds the text of client commands. A string argument goes out quoted when every byte is
 * printable ASCII, and as a literal otherwise; a synchronising literal splits the command into
 * pieces sent one after another. UID lists are sorted, deduplicated and packed into sequence sets
 * within a byte bound.
 */
#include "imap/ImapCommand.h"

#include <algorithm>

namespace imap
{
CommandText& CommandText::word(std::string_view text)
{
    // No blank goes at the start of a piece or straight after a line end.
    if (!pieces.back().empty() && pieces.back().back() != '\n')
        pieces.back() += ' ';
    pieces.back() += text;
    return *this;
}

bool CommandText::string(std::string_view text, bool nonSync)
{
    if (text.find('\0') != std::string_view::npos)
        return false;
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
    if (!pieces.back().empty())
        pieces.back() += ' ';
    if (printable) {
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        pieces.back() += quoted + "\"";
        return true;
    }
    // Any byte outside 0x20..0x7E, such as a two-byte UTF-8 letter, gives {2} CR LF; when
    // synchronising, the bytes open the next piece, so the piece before ends at the announcement.
    pieces.back() += "{" + std::to_string(text.size()) + (nonSync ? "+" : "") + "}\r\n";
    if (!nonSync) {
        synchronising = true;
        pieces.emplace_back(text);
    } else {
        pieces.back() += text;
    }
    return true;
}

std::vector<std::string> uidSets(std::vector<std::uint32_t> uids, std::size_t maxBytes)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::vector<std::string> sets;
    std::string set;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        const std::string run =
            j == i ? std::to_string(uids[i]) : std::to_string(uids[i]) + ":" + std::to_string(uids[j]);
        // A run that would push the set past maxBytes starts a new set; {9,4,5,6,7,4} gives
        // "4:7,9", and no UIDs give no sets.
        if (!set.empty() && set.size() + 1 + run.size() > maxBytes) {
            sets.push_back(std::move(set));
            set.clear();
        }
        if (!set.empty())
            set += ',';
        set += run;
        i = j + 1;
    }
    if (!set.empty())
        sets.push_back(std::move(set));
    return sets;
}
} // namespace imap
