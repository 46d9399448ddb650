#include "check/ListingMatch.h"

#include <algorithm>

namespace
{
thread_local std::uint64_t t_comparisons = 0;

// The UIDVALIDITY of an IMAP message's id ("3857529045/17"), with its "/"; empty for any other id.
std::string_view imapValidity(std::string_view uid)
{
    const std::size_t slash = uid.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == uid.size())
        return {};
    for (std::size_t i = 0; i < uid.size(); ++i)
        if (i != slash && (uid[i] < '0' || uid[i] > '9'))
            return {};
    return uid.substr(0, slash + 1);
}
} // namespace

std::uint64_t listingComparisons()
{
    return t_comparisons;
}

ListingMatch::ListingMatch(const AccountListing& before)
    : m_listing(before), m_before(before.messages()), m_taken(m_before.size(), false),
      m_headerNext(m_before.size(), kNone)
{
    for (std::size_t at = 0; at < m_before.size(); ++at) {
        const MessageIdentity& m = m_before[at].identity;
        const std::string_view validity = imapValidity(m.uid);
        if (validity.empty())
            m_imapBefore = false;
        else if (m_imapBefore &&
                 std::find(m_validities.begin(), m_validities.end(), validity) == m_validities.end())
            m_validities.emplace_back(validity);
        if (m.uid.empty()) {
            addToGroups(m_withoutUid, at);
            continue;
        }
        // The listing finds the first message of an id; those after it that share it are chained to it.
        const auto first = static_cast<std::size_t>(m_listing.findUid(m.uid) - m_before.data());
        if (first == at)
            continue;
        if (m_uidNext.empty()) {
            m_uidNext.assign(m_before.size(), kNone);
            m_uidCursor.assign(m_before.size(), kNone);
        }
        // m_uidCursor holds the chain's last message until matching begins.
        std::size_t& last = m_uidCursor[first];
        m_uidNext[last == kNone ? first : last] = at;
        last = at;
    }
    for (std::size_t at = 0; at < m_uidCursor.size(); ++at)
        m_uidCursor[at] = at;
}

void ListingMatch::addToGroups(GroupIndex& index, std::size_t at)
{
    const MessageIdentity& m = m_before[at].identity;
    const std::size_t key = headerKey(m);
    if (Group* group = findGroup(index, key, m)) {
        m_headerNext[group->last] = at;
        group->last = at;
        return;
    }
    Group group;
    group.first = group.cursor = group.last = at;
    const auto [slot, added] = index.try_emplace(key, m_groups.size());
    if (!added) {
        group.nextGroup = slot->second;
        slot->second = m_groups.size();
    }
    m_groups.push_back(group);
}

ListingMatch::Group* ListingMatch::findGroup(const GroupIndex& index, std::size_t key,
                                             const MessageIdentity& m)
{
    const auto it = index.find(key);
    if (it == index.end())
        return nullptr;
    // Headers of another key never match; of the same key, nearly always.
    for (std::size_t g = it->second; g != kNone; g = m_groups[g].nextGroup) {
        ++t_comparisons;
        if (sameHeaders(m_before[m_groups[g].first].identity, m))
            return &m_groups[g];
    }
    return nullptr;
}

std::size_t ListingMatch::firstFree(std::size_t& cursor, const std::vector<std::size_t>& next)
{
    // Every message of a chain matches alike, so the first free one is the one to take; a cursor never
    // moves back, as a message once taken stays taken.
    while (cursor != kNone) {
        ++t_comparisons;
        if (!m_taken[cursor])
            return cursor;
        cursor = next[cursor];
    }
    return kNone;
}

bool ListingMatch::renumbered(const MessageIdentity& now) const
{
    const std::string_view validity = imapValidity(now.uid);
    return m_imapBefore && !m_before.empty() && !validity.empty() &&
           std::find(m_validities.begin(), m_validities.end(), validity) == m_validities.end();
}

std::size_t ListingMatch::byHeaders(const MessageIdentity& now, bool acrossUids)
{
    const std::size_t key = headerKey(now);
    std::size_t found = kNone;
    if (Group* group = findGroup(m_withoutUid, key, now))
        found = firstFree(group->cursor, m_headerNext);
    // Two messages with unique ids are told apart by them alone.
    if (!now.uid.empty() && !acrossUids)
        return found;
    // Those of before with unique ids are indexed by their headers only once a message without one
    // comes: where both sides have them, that index is never needed.
    if (!m_withUidIndexed) {
        for (std::size_t at = 0; at < m_before.size(); ++at)
            if (!m_before[at].identity.uid.empty())
                addToGroups(m_withUid, at);
        m_withUidIndexed = true;
    }
    if (Group* group = findGroup(m_withUid, key, now))
        found = std::min(found, firstFree(group->cursor, m_headerNext));
    return found;
}

bool ListingMatch::arrived(const MessageIdentity& now)
{
    std::size_t found = kNone;
    if (const ListedMessage* same = m_listing.findUid(now.uid)) {
        const auto first = static_cast<std::size_t>(same - m_before.data());
        if (m_uidNext.empty()) {
            ++t_comparisons;
            if (!m_taken[first])
                found = first;
        } else {
            found = firstFree(m_uidCursor[first], m_uidNext);
        }
    }
    if (found == kNone)
        found = byHeaders(now, renumbered(now));
    if (found == kNone)
        return true;
    m_taken[found] = true;
    return false;
}
