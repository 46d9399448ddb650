#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "check/MessageLines.h"

// The last successful listing of each account. A check compares an account's new listing with its
// last one to find the messages that arrived in between; a summary cache can take a message's line
// from it by the message's unique id. The listings are kept on disk between runs (ListingsFile.h), so
// that the last one may be a stored listing of an earlier run.

// An account as a server sees it: the same mailbox whatever the row or the display name.
struct AccountKey
{
    std::string host;
    int port = 110;
    std::string user;
    auto operator<=>(const AccountKey&) const = default;
};

// One message of a listing: what tells it apart (its unique id, or its headers where the server has
// no unique ids; the raw header bytes; and its size as listed) and what the list shows of it
// (decoded, UTF-8).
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
    // The messages of this listing that before did not hold, in this listing's order (as ListingMatch
    // finds them). A message is matched by its unique id, whatever its size now, and by its headers
    // where either side has no unique id; each message of before stands for one message of this listing
    // at most, so a second copy of a message is new. (Earlier versions took a unique id that came back
    // with another size for another message, and announced it again: a server that rewrites its mailbox
    // after a session changes the sizes of messages it keeps.)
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
    // A listing that a check of this run made.
    void keep(const AccountKey& account, AccountListing listing);
    // A listing of an earlier run, read from disk: it stands as the account's last listing until a
    // check of this run replaces it. Its messages' identities hold no password.
    void restore(const AccountKey& account, AccountListing listing);
    // Whether the account's last listing is a stored one that no check of this run has confirmed:
    // its messages' sizes are then listed and compared with the server's, so that a message whose size
    // changed while the program was not running has its line fetched afresh. It is still the message
    // that was listed, as its unique id says: a changed size refreshes its line and is no news.
    bool stored(const AccountKey& account) const;
    // Every account's last listing. A listing once kept never changes, so a copy of the record shares
    // them and is cheap, also one handed to another thread.
    const std::map<AccountKey, std::shared_ptr<const AccountListing>>& all() const { return m_last; }

private:
    std::map<AccountKey, std::shared_ptr<const AccountListing>> m_last;
    std::set<AccountKey> m_stored;
};
