#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/HeaderDigest.h"
// The unique ids that MessageIdentity::uid holds come from a UIDL listing, read line by line.
#include "pop3/UidlLine.h"

class AccountCells;

// What a line of the message list stands for, so that "Slet post" can delete exactly the message
// that the line shows, whatever else the list holds and however the mailbox has changed since.
struct MailAccount
{
    std::string host;
    std::string user;
    std::string password;
    bool operator==(const MailAccount&) const = default;
};

// One account, shared by every message of a listing: a listing may hold 100,000 messages.
using SharedAccount = std::shared_ptr<const MailAccount>;

struct MessageIdentity
{
    // None: the account is not known here (a message as the helpers' protocol carries it).
    SharedAccount account;
    // The number the message had in the connection that listed it.
    int number = 0;
    // The server's unique id (UIDL); empty where the server gave none.
    std::string uid;
    // Where there is no unique id, these together must match, and match one message only: digests of
    // the Message-ID as sent (it may keep its line end), and of the sender and subject as sent, which
    // may be a megabyte each.
    HeaderDigest messageId{};
    HeaderDigest headers{};
    int bytes = 0;
};

// One line of the list: a message, or a "No Messages" line that stands for nothing.
struct ListLine
{
    std::optional<MessageIdentity> message;
};

// The message's account, or an empty one where it has none.
const MailAccount& accountOf(const MessageIdentity& message);

// Whether two messages have the same headers: Message-ID, size, and the digest of sender and subject.
bool sameHeaders(const MessageIdentity& a, const MessageIdentity& b);
// A hash of what sameHeaders compares, and of nothing else: messages with the same headers have the
// same key, so that a listing can be indexed by it.
std::size_t headerKey(const MessageIdentity& m);

// The number that the wanted message has among the messages listed now, or nothing when it is not
// there or cannot be told apart from another.
std::optional<int> findCurrentNumber(const MessageIdentity& wanted,
                                     const std::vector<MessageIdentity>& listed);

// The row of the account table (1 to 10) whose Server and User cells name the account, or 0 when none
// does: a line of a listing stored by an earlier run holds no password, and takes the one of its
// account's row.
int accountRow(const AccountCells& cells, const MailAccount& account);
