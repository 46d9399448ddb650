#include "check/ListingBudget.h"

#include "check/ShortText.h"

namespace
{
// The message itself and a node of the listing's index by unique id, about.
constexpr std::size_t kHeldBytes = sizeof(ListedMessage) + 96;
// A shown character is at most 4 bytes of UTF-8.
constexpr std::size_t kMostShownBytes = std::size_t{kMostShownCharacters} * 4;
// The shown texts are held more often than the rest: in the last listing and the new one, in the
// list's lines and in the helper's copies, while a check runs.
constexpr std::size_t kShownCopies = 4;
} // namespace

std::size_t listedBytes(const ListedMessage& message)
{
    return kHeldBytes + message.identity.uid.size() +
           kShownCopies * (message.fromText.size() + message.subjectText.size());
}

std::size_t mostListedBytes(std::size_t uidBytes)
{
    return kHeldBytes + uidBytes + kShownCopies * 2 * kMostShownBytes;
}
