#include "check/MessageLines.h"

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
