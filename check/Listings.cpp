/*
 * Keeps one listing's messages in the server's order, with a map from unique id to position, and
 * finds news against an earlier listing through ListingMatch. It also records each account's last
 * listing, shared and never changed, and whether that listing was restored from disk.
 */
#include "check/Listings.h"

#include "check/ListingMatch.h"

void AccountListing::add(ListedMessage message)
{
    // emplace keeps the first position of an id given twice, so findUid returns the first such
    // message.
    if (!message.identity.uid.empty())
        m_byUid.emplace(message.identity.uid, m_messages.size());
    m_messages.push_back(std::move(message));
}

const ListedMessage* AccountListing::findUid(const std::string& uid) const
{
    // Messages without an id are held but never indexed, so an empty id finds nothing.
    if (uid.empty())
        return nullptr;
    const auto it = m_byUid.find(uid);
    return it == m_byUid.end() ? nullptr : &m_messages[it->second];
}

std::vector<const ListedMessage*> AccountListing::newSince(const AccountListing& before) const
{
    ListingMatch match(before);
    std::vector<const ListedMessage*> found;
    for (const ListedMessage& m : m_messages)
        if (match.arrived(m.identity))
            found.push_back(&m);
    return found;
}

const AccountListing* ListingRecord::last(const AccountKey& account) const
{
    const auto it = m_last.find(account);
    return it == m_last.end() ? nullptr : it->second.get();
}

void ListingRecord::keep(const AccountKey& account, AccountListing listing)
{
    m_last[account] = std::make_shared<const AccountListing>(std::move(listing));
    // A listing checked in this run replaces any stored one, so its sizes are no longer compared
    // as stored.
    m_stored.erase(account);
}

void ListingRecord::restore(const AccountKey& account, AccountListing listing)
{
    m_last[account] = std::make_shared<const AccountListing>(std::move(listing));
    m_stored.insert(account);
}

bool ListingRecord::stored(const AccountKey& account) const
{
    return m_stored.count(account) != 0;
}
