#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/SecretService.h"

class AccountCells;

// The account passwords kept in the desktop's keyring. A kept password's cell in postdata.pdb is a
// marker, "$bks$" and the item's id, which holds no secret: the item has the attributes application
// "dk.brevkig.Brevkig", server (the Server cell), user and id, so the copies of the program on other
// folders never meet each other's items. Cells are cp1252, as everywhere in the table; the keyring
// holds the password as UTF-8, as the desktop's password managers show it.
namespace keyring
{
inline constexpr const char* kApplication = "dk.brevkig.Brevkig";

std::string marker(const std::string& id);
// The id that a marker cell names; nullopt for any other cell.
std::optional<std::string> markerId(const std::string& cell);
// A new id, unique to this item.
std::string newId();
// A row signed in through the browser has a marker of its own, "$bko$" and the id of the keyring item
// that holds its refresh token (oauth/RefreshTokens); it is no password, and the cell keeps it as it is.
std::string signInMarker(const std::string& id);
std::optional<std::string> signInMarkerId(const std::string& cell);

// The password for a log-in of the account in row: the cell as it is, or, for a marker, the password
// fetched from the keyring, which then takes the marker's place in the cell for the rest of the run.
// mayPrompt allows the service's unlock prompt. Raises Exception("Adgangskoden kunne ikke hentes fra
// nøgleringen.") when the password cannot be had, and Exception for a sign-in marker, which has none.
std::string passwordForLogIn(AccountCells& cells, int row, bool mayPrompt);
// Replaces every marker cell of rows 1 to 10 by the password it stands for, as far as they can be
// fetched (one unlock prompt at most, when allowed); a marker that cannot be fetched stays.
void fetchMarked(AccountCells& cells, bool mayPrompt);

// One row's password to keep.
struct Entry
{
    std::string server; // cp1252
    std::string user;
    std::string password;
};
// Stores every entry under a new id (ids gets them, in order), or none at all: on a failure the items
// stored so far are deleted again.
SecretService::Failure storeAll(const std::vector<Entry>& entries, std::vector<std::string>& ids);
// Deletes the items with these ids, as far as the keyring can be reached. Returns false when not all
// could be.
bool removeAll(const std::vector<std::string>& ids);
} // namespace keyring
