// Which mailbox is the Trash: the special-use attribute first, then the usual names in their order, at
// the top or under INBOX; never one that cannot be selected.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "imap/TrashFolder.h"

using imap::ListEntry;

TEST(TrashFolder, FoundByAttributeThenByName)
{
    // Each case names the rule it checks, so a failure message points at that rule.
    const struct
    {
        const char* name;
        // Each entry is listed as {attributes, delimiter, name}, with the hierarchy delimiter that
        // the server gave for that mailbox.
        std::vector<ListEntry> mailboxes;
        // The full name of the expected Trash, or nullopt when no entry qualifies.
        std::optional<std::string> trash;
    } cases[] = {
        {"attribute wins over a name",
         {{{}, ".", "Trash"}, {{"\\HasNoChildren", "\\Trash"}, ".", "Bin"}},
         "Bin"},
        {"attribute in any case", {{{"\\trash"}, "/", "Skrald"}}, "Skrald"},
        {"name at the top", {{{}, "/", "INBOX"}, {{}, "/", "Deleted Items"}}, "Deleted Items"},
        {"name under INBOX", {{{}, ".", "INBOX"}, {{}, ".", "INBOX.Papirkurv"}}, "INBOX.Papirkurv"},
        {"INBOX in any case", {{{}, "/", "Inbox/Trash"}}, "Inbox/Trash"},
        {"names in their order", {{{}, ".", "Deleted Messages"}, {{}, ".", "Papirkurv"}}, "Papirkurv"},
        {"a name under another folder is none", {{{}, ".", "Archive.Trash"}}, std::nullopt},
        {"the delimiter must be the server's", {{{}, ".", "INBOX/Trash"}}, std::nullopt},
        {"names compare exactly", {{{}, ".", "trash"}}, std::nullopt},
        {"not selectable",
         {{{"\\Noselect", "\\Trash"}, ".", "Trash"}, {{"\\NonExistent"}, ".", "Papirkurv"}},
         std::nullopt},
        {"none", {{{}, ".", "INBOX"}}, std::nullopt},
    };
    // Under INBOX, a usual name counts only when joined to INBOX by the entry's own delimiter.
    // "INBOX.Papirkurv" with "." matches, but "INBOX/Trash" with "." does not. An attribute on an
    // entry marked \Noselect or \NonExistent is passed over.
    for (const auto& c : cases)
        EXPECT_EQ(imap::findTrash(c.mailboxes), c.trash) << c.name;
}
