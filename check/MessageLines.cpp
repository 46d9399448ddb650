#include "check/MessageLines.h"

#include <cstdint>
#include <cstring>

#include "config/AccountFile.h"

const MailAccount& accountOf(const MessageIdentity& message)
{
    static const MailAccount kNone;
    return message.account ? *message.account : kNone;
}

bool sameHeaders(const MessageIdentity& a, const MessageIdentity& b)
{
    return a.messageId == b.messageId && a.bytes == b.bytes && a.headers == b.headers;
}

std::size_t headerKey(const MessageIdentity& m)
{
    // The digests are SHA-256, evenly spread whatever the server sends: their first bytes are key
    // enough, and no server can choose messages that all share one.
    const auto word = [](const HeaderDigest& digest) {
        std::uint64_t w = 0;
        std::memcpy(&w, digest.data(), sizeof w);
        return w;
    };
    std::uint64_t key = word(m.headers);
    key ^= word(m.messageId) * 0x9E3779B97F4A7C15ull;
    key ^= static_cast<std::uint32_t>(m.bytes) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(key);
}

std::optional<int> findCurrentNumber(const MessageIdentity& wanted,
                                     const std::vector<MessageIdentity>& listed)
{
    std::optional<int> found;
    for (const MessageIdentity& m : listed) {
        if (!(accountOf(m) == accountOf(wanted)))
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
