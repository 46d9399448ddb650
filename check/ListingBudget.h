#pragma once

// An account's listing is bounded in bytes as well as in count (kMostListedMessages): the listing is
// held in the helper and in the program, in more than one copy while a check runs, and goes to the
// helper in its order and to disk. Past the budget the listing keeps the newest messages that fit; the
// older ones are counted and stand as the one line that the count's bound also uses.

#include <cstddef>

#include "check/Listings.h"

// 100,000 messages of typical headers (a unique id and a sender and subject of some 25 characters
// each) count for some 51 MB by listedBytes and fit: a mailbox of 3,000,000 such messages keeps the
// program and its helper below 300 MB together while a check holds the last listing and the new one
// side by side. The shown texts count four times, as they are held about that often, so that messages
// whose texts are as long as they may be (about 2 KB) fit some 8,700 times and stay below it too
// (docs/PERFORMANCE.md).
inline constexpr std::size_t kListingBudgetBytes = std::size_t{56} << 20;

// What a listed message counts for: the bytes of its unique id, its shown texts four times, and the
// objects that hold it (the message and its place in the listing's index).
std::size_t listedBytes(const ListedMessage& message);

// The most a message with a unique id of this many bytes may count for once its header is read: its
// sender and subject are shown cut (kMostShownCharacters), the rest is of fixed size.
std::size_t mostListedBytes(std::size_t uidBytes);
