#pragma once

// The refresh tokens of the rows signed in through the browser, kept in the desktop's keyring only:
// one item per row, with the attributes application "dk.brevkig.Brevkig", id (the one the row's
// sign-in marker names), kind "oauth2", server and user. Nothing of it is ever written to a file.

#include <optional>
#include <string>

#include "config/KeyringFailure.h"

namespace refreshtokens
{
// Stores (or replaces) the item. mayPrompt allows the keyring's unlock prompt.
KeyringFailure store(const std::string& id, const std::string& server, const std::string& user,
                     const std::string& token, bool mayPrompt);
// The item's token; nullopt with failure set when the keyring cannot be used, nullopt alone when
// there is no item.
std::optional<std::string> fetch(const std::string& id, bool mayPrompt, KeyringFailure& failure);
// Whether the keyring can be used now (open and unlocked), prompting when allowed.
KeyringFailure usable(bool mayPrompt);
} // namespace refreshtokens
