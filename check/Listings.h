#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check/MessageLines.h"

// The last successful listing of each account in this run of the program. A check compares an
// account's new listing with its last one to find the messages that arrived in between; a summary
// cache can take a message's line from it by the message's unique id. Nothing of it is written to
// disk.

// An account as a server sees it: the same mailbox whatever the row or the display name.
struct AccountKey
{
    std::string host;
    int port = 110;
    std::string user;
    auto operator<=>(const AccountKey&) const = default;
};

// One message of a listing: what tells it apart (its unique id, or its headers where the server has
// no unique ids; the raw header bytes) and what the list shows of it (decoded, UTF-8).
struct ListedMessage
{
    MessageIdentity identity;
    std::string fromText;
    std::string subjectText;
};

// The messages of one listing in the server's order, found by unique id.
class AccountListing
{
public:
    void add(ListedMessage message);
    const std::vector<ListedMessage>& messages() const { return m_messages; }
    // The message with this unique id, or nullptr (also for an empty id).
    const ListedMessage* findUid(const std::string& uid) const;
    // The messages of this listing that before did not hold, in this listing's order. A message is
    // matched by its unique id, and by its headers where either side has none; each message of
    // before stands for one message of this listing at most, so a second copy of a message is new.
    std::vector<const ListedMessage*> newSince(const AccountListing& before) const;

private:
    std::vector<ListedMessage> m_messages;
    std::map<std::string, std::size_t> m_byUid;
};

class ListingRecord
{
public:
    // The account's last listing kept, or nullptr before its first.
    const AccountListing* last(const AccountKey& account) const;
    void keep(const AccountKey& account, AccountListing listing);

private:
    std::map<AccountKey, AccountListing> m_last;
};
