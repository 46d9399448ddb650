/*
 * Picks the Trash from a mailbox listing in two passes. The first pass returns the first
 * selectable entry marked \Trash. The second tries each name of kTrashNames in order against every
 * selectable entry. Because the name order is the outer loop, an earlier name wins over an earlier
 * mailbox.
 */
#include "imap/TrashFolder.h"

#include "imap/ModifiedUtf7.h"

namespace imap
{
namespace
{
bool hasAttribute(const ListEntry& entry, std::string_view attribute)
{
    // Attributes are compared in upper case, so "\trash" and "\Trash" both match.
    for (const std::string& a : entry.attributes)
        if (upperAscii(a) == upperAscii(attribute))
            return true;
    return false;
}

bool selectable(const ListEntry& entry)
{
    return !hasAttribute(entry, "\\Noselect") && !hasAttribute(entry, "\\NonExistent");
}
} // namespace

std::optional<std::string> findTrash(const std::vector<ListEntry>& mailboxes)
{
    for (const ListEntry& entry : mailboxes)
        if (selectable(entry) && hasAttribute(entry, "\\Trash"))
            return entry.name;
    for (const std::string& name : kTrashNames) {
        const std::string encoded = toModifiedUtf7(name);
        for (const ListEntry& entry : mailboxes) {
            if (!selectable(entry))
                continue;
            if (entry.name == encoded)
                return entry.name;
            // INBOX is the one name that is the same in any case.
            const std::size_t prefix = 5 + entry.delimiter.size();
            // For example, "inbox.Deleted Items" with delimiter "." gives prefix 6, an upper-cased
            // "INBOX", "." at index 5, and the rest equals the encoded name.
            if (!entry.delimiter.empty() && entry.name.size() > prefix &&
                upperAscii(entry.name.substr(0, 5)) == "INBOX" &&
                entry.name.substr(5, 1) == entry.delimiter && entry.name.substr(prefix) == encoded)
                return entry.name;
        }
    }
    return std::nullopt;
}
} // namespace imap
