#pragma once

// The messages of a mailbox in the server's order, each as the list shows it: from the summary cache
// where an earlier listing of the same account holds it, otherwise fetched from the server.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/Listings.h"
#include "check/MessageLines.h"
#include "pop3/MailboxListing.h"
#include "pop3/NMpop3.h"

// A message as the list shows it, from its header block's lines (without line ends): the sender and
// subject decoded, cleaned and cut; the identity given the digests of the raw From, Subject and
// Message-ID values. POP3's TOP and IMAP's FETCH both make their lines here.
ListedMessage listedFromHeader(const std::vector<std::string>& headerLines, std::string_view from,
                               std::string_view subject, std::string_view messageId,
                               MessageIdentity identity);

// The cached form of message n, or nullptr: it is fetched then.
using CachedMessage = std::function<const ListedMessage*(std::int32_t number)>;

// Hands the messages of the client's open connection from the listing's first to count to `take`, in
// order. A fetched message
// comes from TOP n 0 (pipelined where the server allows); its size, and a cached message's, from the
// listing's sizes, or from LIST n where the server refused LIST; a listing made without sizes is for
// cached messages only, which keep the size they were listed with; a cached message whose LIST n gives
// another size is fetched. The first failure ends the walk
// after the messages before it have been taken: a refused TOP (the reply), a size that is no number
// (the conversion failure), or the client's failures.
void WalkMailbox(TNMPOP3& client, const MailboxListing& listing, const SharedAccount& account,
                 std::int32_t count, const CachedMessage& cached,
                 const std::function<void(ListedMessage)>& take);

// Whether the cache holds each of the messages first to count; stops at the first it does not hold.
bool everyMessageCached(const CachedMessage& cached, std::int32_t first, std::int32_t count);

// One check lists at most this many messages of a mailbox: the highest-numbered, which POP3 gives the
// newest messages. What a listing keeps and the list shows then stay within bounds whatever count a
// server claims; the older messages are counted in the total and stand in the list as one line.
inline constexpr std::int32_t kMostListedMessages = 100000;
// The lowest message number listed of a mailbox of count messages, when at most `most` are listed.
std::int32_t FirstListed(std::int32_t count, std::int32_t most);

// The cache's lookup for a listing: a message whose unique id an earlier listing of the account holds,
// with the size it was listed with where the listing has sizes (a message whose size changed is the same
// message, but its header is fetched again, so that its line is the server's now). An id that the
// server gives two messages tells neither apart, so neither is taken from the cache. Made in one pass
// over the listing; each lookup is one search by number and one by id.
CachedMessage cacheLookup(const MailboxListing& listing, const AccountListing* earlier);
