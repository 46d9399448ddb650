/*
 * Finds the current number of a remembered message among the identities listed on this connection.
 * A number is returned only when exactly one entry of the same account matches, so a changed
 * mailbox leads to deleting nothing rather than the wrong message.
 */
#include "app/MessageLines.h"

std::optional<int> findCurrentNumber(const MessageIdentity& wanted,
                                     const std::vector<MessageIdentity>& listed)
{
    std::optional<int> found;
    for (const MessageIdentity& m : listed) {
        if (!(m.account == wanted.account))
            continue;
        bool same;
        // If either side has a uid, only the uids are compared, so an entry with a uid never
        // matches one without.
        if (!wanted.uid.empty() || !m.uid.empty())
            same = wanted.uid == m.uid;
        else
            same = m.messageId == wanted.messageId && m.bytes == wanted.bytes && m.from == wanted.from &&
                   m.subject == wanted.subject;
        if (!same)
            continue;
        // A second match returns nothing at once.
        if (found)
            return std::nullopt; // two candidates: deleting either could be the wrong one
        found = m.number;
    }
    return found;
}
