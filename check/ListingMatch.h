#pragma once

// Which messages of an account's new listing its last listing did not hold: the news. The last listing
// is indexed once, by unique id and by a hash of the headers, so that matching a whole listing costs
// about one look per message, however large the mailbox and however its server numbers or names it.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "check/Listings.h"
#include "check/MessageLines.h"

class ListingMatch
{
public:
    // before must outlive the match, unchanged.
    explicit ListingMatch(const AccountListing& before);

    // Whether the message, the next of the new listing in that listing's order, is one that before did
    // not hold. A message with a unique id is the message of before with that id, whatever its size
    // now: a unique id names one message for as long as it exists (RFC 1939), and a server may rewrite
    // its mailbox and so change the sizes. Otherwise, or where before's messages of that id are taken,
    // the headers must match, where either side has no unique id. Each message of before stands for one
    // message of the new listing at most, so a second copy of a message is new. An IMAP message
    // ("UIDVALIDITY/UID") whose UIDVALIDITY no message of before has, where before is an IMAP listing,
    // is matched by its headers against all of before: a mailbox given a new UIDVALIDITY holds the
    // same mail under new ids, and that is no news.
    bool arrived(const MessageIdentity& now);

private:
    static constexpr std::size_t kNone = SIZE_MAX;

    // The messages of before with the same headers, in before's order: a chain through m_headerNext.
    struct Group
    {
        std::size_t first = kNone;
        // The first message of the chain that may still be free: those before it are taken.
        std::size_t cursor = kNone;
        std::size_t last = kNone;
        // The next group whose headers have the same key.
        std::size_t nextGroup = kNone;
    };
    using GroupIndex = std::unordered_map<std::size_t, std::size_t>;

    // The first free message of a chain from cursor on; the cursor moves past those taken.
    std::size_t firstFree(std::size_t& cursor, const std::vector<std::size_t>& next);
    Group* findGroup(const GroupIndex& index, std::size_t key, const MessageIdentity& m);
    void addToGroups(GroupIndex& index, std::size_t at);
    // The free message of before with the same headers as now among those that may match it, or kNone.
    // acrossUids: also where both sides have unique ids.
    std::size_t byHeaders(const MessageIdentity& now, bool acrossUids = false);
    // now's id is an IMAP one of a UIDVALIDITY that before does not hold, and before is all IMAP.
    bool renumbered(const MessageIdentity& now) const;

    const AccountListing& m_listing;
    const std::vector<ListedMessage>& m_before;
    std::vector<bool> m_taken;
    // Where a unique id is given to more than one message: the next one with that id, and, at the
    // first message of an id, the first of them that may still be free.
    std::vector<std::size_t> m_uidNext;
    std::vector<std::size_t> m_uidCursor;
    // The messages without a unique id, and those with one, each by their headers' key.
    GroupIndex m_withoutUid;
    GroupIndex m_withUid;
    bool m_withUidIndexed = false;
    // The UIDVALIDITYs of before's ids, where each is an IMAP one; else m_imapBefore is false.
    bool m_imapBefore = true;
    std::vector<std::string> m_validities;
    std::vector<Group> m_groups;
    std::vector<std::size_t> m_headerNext;
};

// How many messages of earlier listings matching has looked at on this thread: each candidate a message
// was held against. The tests bound it; nothing else reads it.
std::uint64_t listingComparisons();
