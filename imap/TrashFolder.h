#pragma once

// Which mailbox of a listing is the Trash: the one with the \Trash special-use attribute (RFC 6154),
// else the first of the usual names, at the top or under INBOX.

#include <optional>
#include <string>
#include <vector>

#include "imap/ImapData.h"

namespace imap
{
// The names a Trash goes by where the server marks none, in the order they are tried.
inline const std::vector<std::string> kTrashNames = {
    "Trash", "Papirkurv", "Slettet post", "Slettede elementer", "Deleted Items", "Deleted Messages"};

// The name (as the server writes it) of the Trash among the listed mailboxes: the first one with
// \Trash, else a name of kTrashNames (compared in modified UTF-7) at the top or as INBOX, the
// delimiter and the name. A mailbox that cannot be selected (\Noselect, \NonExistent) is none.
std::optional<std::string> findTrash(const std::vector<ListEntry>& mailboxes);
} // namespace imap
