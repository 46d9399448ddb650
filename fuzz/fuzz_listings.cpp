// The listings file's reader: whatever the bytes, it raises nothing and reads no more than the bytes
// hold; what it accepts keeps within the bound of messages per account and holds only paces of a
// delay, and written again it reads back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check/ListingsFormat.h"
#include "check/MailboxWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::optional<StoredChecks> stored =
        decodeListings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!stored)
        return 0;
    const ListingRecord* record = &stored->listings;
    for (const auto& [key, listing] : record->all()) {
        if (listing->messages().size() > static_cast<std::size_t>(kMostListedMessages) ||
            !record->stored(key))
            std::abort();
        for (const ListedMessage& m : listing->messages())
            if (!accountOf(m.identity).password.empty() || accountOf(m.identity).host != key.host)
                std::abort();
    }
    for (const auto& [key, last] : stored->pace.all())
        if (last.delaySeconds <= 0)
            std::abort();
    const std::string once = encodeListings(*record, stored->pace);
    const std::optional<StoredChecks> again = decodeListings(once);
    if (!again || encodeListings(again->listings, again->pace) != once || !(again->pace == stored->pace))
        std::abort();
    return 0;
}
