#include "check/Listings.h"

void AccountListing::add(ListedMessage message)
{
    if (!message.identity.uid.empty())
        m_byUid.emplace(message.identity.uid, m_messages.size());
    m_messages.push_back(std::move(message));
}

const ListedMessage* AccountListing::findUid(const std::string& uid) const
{
    if (uid.empty())
        return nullptr;
    const auto it = m_byUid.find(uid);
    return it == m_byUid.end() ? nullptr : &m_messages[it->second];
}

std::vector<const ListedMessage*> AccountListing::newSince(const AccountListing& before) const
{
    std::vector<bool> used(before.m_messages.size(), false);
    std::vector<const ListedMessage*> found;
    for (const ListedMessage& m : m_messages) {
        if (const ListedMessage* old = before.findUid(m.identity.uid);
            old && old->identity.bytes == m.identity.bytes) {
            const auto at = static_cast<std::size_t>(old - before.m_messages.data());
            if (!used[at]) {
                used[at] = true;
                continue;
            }
        }
        bool matched = false;
        for (std::size_t i = 0; i < before.m_messages.size() && !matched; ++i) {
            const MessageIdentity& old = before.m_messages[i].identity;
            if (used[i] || (!old.uid.empty() && !m.identity.uid.empty()))
                continue;
            if (sameHeaders(old, m.identity)) {
                used[i] = true;
                matched = true;
            }
        }
        if (!matched)
            found.push_back(&m);
    }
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
