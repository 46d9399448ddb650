#include "check/MessageLines.h"

#include <functional>
#include <string_view>

#include "config/AccountFile.h"

bool sameHeaders(const MessageIdentity& a, const MessageIdentity& b)
{
    return a.messageId == b.messageId && a.bytes == b.bytes && a.from == b.from && a.subject == b.subject;
}

std::size_t headerKey(const MessageIdentity& m)
{
    // Each field's hash folded in with its own mixing, so that fields that swap places give another key.
    std::size_t key = std::hash<int>{}(m.bytes);
    const auto fold = [&key](std::string_view field) {
        key ^= std::hash<std::string_view>{}(field) + 0x9E3779B97F4A7C15ull + (key << 12) + (key >> 4);
    };
    fold(m.messageId);
    fold(m.from);
    fold(m.subject);
    return key;
}

std::optional<int> findCurrentNumber(const MessageIdentity& wanted,
                                     const std::vector<MessageIdentity>& listed)
{
    std::optional<int> found;
    for (const MessageIdentity& m : listed) {
        if (!(m.account == wanted.account))
            continue;
        bool same;
        if (!wanted.uid.empty() || !m.uid.empty())
            same = wanted.uid == m.uid;
        else
            same = sameHeaders(m, wanted);
        if (!same)
            continue;
        if (found)
            return std::nullopt; // two candidates: deleting either could be the wrong one
        found = m.number;
    }
    return found;
}

int accountRow(const AccountCells& cells, const MailAccount& account)
{
    for (int row = 1; row <= 10; ++row)
        if (cells.Cell(ColServer, row) == account.host && cells.Cell(ColUser, row) == account.user)
            return row;
    return 0;
}
