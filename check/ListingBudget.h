#pragma once

// An account's listing is bounded in bytes as well as in count (kMostListedMessages): the listing is
// held in the helper and in the program, in more than one copy while a check runs, and goes to the
// helper in its order and to disk. Past the budget the listing keeps the newest messages that fit; the
// older ones are counted and stand as the one line that the count's bound also uses.

#include <cstddef>

#include "check/Listings.h"

// 100,000 messages of typical headers (a short unique id, a Message-ID and a sender and subject of
// some 25 characters each) count for some 45 MB by listedBytes and fit; messages whose texts are as
// long as they may be (about 2.5 KB) fit some 20,000 times. Either way the program and its helper stay
// below 300 MB together while a check holds the last listing and the new one side by side
// (docs/PERFORMANCE.md).
inline constexpr std::size_t kListingBudgetBytes = std::size_t{48} << 20;

// What a listed message counts for: the bytes of its texts and the objects that hold it (the message
// and its place in the listing's index).
std::size_t listedBytes(const ListedMessage& message);

// The most a message with a unique id of this many bytes may count for once its header is read: its
// sender and subject are shown cut (kMostShownCharacters), the rest is of fixed size.
std::size_t mostListedBytes(std::size_t uidBytes);
