#include "config/AccountFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "config/FileBytes.h"
#include "config/KeyringPasswords.h"
#include "config/SettingsFile.h"
#include "platform/core/Application.h"
#include "platform/core/DataProtection.h"
#include "platform/core/Dialogs.h"

std::optional<std::string> passwordToFile(const std::string& password, int* error, bool* keyRemade)
{
    if (password.empty())
        return std::string();
    return dataprotection::protect(password, error, keyRemade);
}

std::string passwordFromFile(const std::string& cell, bool* keyRemade)
{
    if (!dataprotection::isProtected(cell))
        return cell;
    // A cell that can no longer be opened gives no password rather than sending the ciphertext.
    return dataprotection::unprotect(cell, keyRemade).value_or(std::string());
}

void LoadAccounts(AccountCells& cells)
{
    bool keyRemade = false;
    try {
        parseAccounts(readWholeFile(kAccountFileName), [&](int column, int row, std::string text) {
            if (column >= kAccountColumns || row >= kAccountRows)
                return; // outside the table: never shown, checked or written back
            cells.SetCell(column, row, column == ColPassword ? passwordFromFile(text, &keyRemade) : text);
        });
    } catch (...) {
        if (Application)
            Application->MessageBox(kFileErrorText, kFileErrorCaption, MB_OKCANCEL);
    }
    // The passwords read as empty now: without this the user would only learn of it from a server.
    if (keyRemade && Application)
        Application->MessageBox(keyRemadeReport(), Application->Title, MB_OK | MB_ICONWARNING);
    keyring::fetchMarked(cells, true);
}

namespace
{
// The file's bytes, with the password cells of kept rows as their markers, the others sealed, or left
// empty when seal is off; nullopt when a password cannot be sealed (keyError gets the errno why). A
// marker that stands in a cell still (its password could not be fetched) holds no secret and stays.
std::optional<std::string> tableBytes(const AccountCells& cells, const std::map<int, std::string>& kept,
                                      bool seal, int& keyError, bool& keyRemade)
{
    std::string bytes;
    for (int row = 1; row < kAccountRows; ++row) {
        for (int column = 0; column < kAccountColumns; ++column) {
            const std::string text = cells.Cell(column, row);
            if (column != ColPassword) {
                for (const char b : text)
                    if (b != ';' && b != '#')
                        bytes += b;
            } else if (const auto marker = kept.find(row); marker != kept.end()) {
                bytes += marker->second;
            } else if (keyring::markerId(text) || keyring::signInMarkerId(text)) {
                bytes += text;
            } else if (seal) {
                const auto sealed = passwordToFile(text, &keyError, &keyRemade);
                if (!sealed)
                    return std::nullopt;
                bytes += *sealed;
            }
            bytes += column == ColInclude ? '#' : ';';
        }
    }
    return bytes;
}

// The keyring ids that the password cells of a file's bytes name.
std::vector<std::string> referredIds(const std::string& bytes)
{
    std::vector<std::string> ids;
    parseAccounts(bytes, [&](int column, int row, std::string text) {
        if (column == ColPassword && row < kAccountRows)
            if (auto id = keyring::markerId(text))
                ids.push_back(std::move(*id));
            else if (auto signedIn = keyring::signInMarkerId(text))
                ids.push_back(std::move(*signedIn));
    });
    return ids;
}

// The ids in of that are not in but.
std::vector<std::string> without(std::vector<std::string> of, const std::vector<std::string>& but)
{
    std::erase_if(of,
                  [&](const std::string& id) { return std::find(but.begin(), but.end(), id) != but.end(); });
    return of;
}
} // namespace

AccountSave SaveAccounts(AccountCells& cells)
{
    AccountSave save;
    std::vector<std::string> before;
    try {
        before = referredIds(readWholeFile(kAccountFileName));
    } catch (...) {
        // Without the old file's ids its items stay; they are no secret of this table any more.
    }
    // A password that start-up could not fetch gets its second chance here, with a prompt.
    keyring::fetchMarked(cells, true);
    std::vector<keyring::Entry> entries;
    std::vector<int> entryRows;
    for (int row = 1; row < kAccountRows; ++row) {
        std::string password = cells.Cell(ColPassword, row);
        if (password.empty() || keyring::markerId(password) || keyring::signInMarkerId(password))
            continue;
        entries.push_back({cells.Cell(ColServer, row), cells.Cell(ColUser, row), std::move(password)});
        entryRows.push_back(row);
    }
    std::map<int, std::string> kept;
    std::vector<std::string> stored;
    if (!entries.empty()) {
        save.keyring = keyring::storeAll(entries, stored);
        for (size_t i = 0; i < stored.size(); ++i)
            kept.emplace(entryRows[i], keyring::marker(stored[i]));
    }
    std::optional<std::string> bytes = tableBytes(cells, kept, true, save.keyError, save.keyRemade);
    if (!bytes) {
        // Without a key the table is still worth keeping; its passwords are not, in clear.
        save.passwordsSealed = false;
        bytes = tableBytes(cells, kept, false, save.keyError, save.keyRemade);
    }
    save.file = replaceFileAtomically(kAccountFileName, *bytes, 0600, 0600);
    if (!save.file) {
        // The old file stays, and with it the items it names; nothing names the new ones.
        keyring::removeAll(stored);
        return save;
    }
    // A keyring that is missing or stays locked would only put up its prompt again, to no end.
    if (save.keyring.kind != KeyringFailure::NoService && save.keyring.kind != KeyringFailure::Locked)
        keyring::removeAll(without(before, referredIds(*bytes)));
    return save;
}

namespace
{
// Why a file step failed, in Danish (cp1252).
std::string reason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "adgang n\xE6gtet";
    case EROFS:
        return "drevet er skrivebeskyttet";
    case ENOSPC:
    case EDQUOT:
        return "der er ikke mere plads p\xE5 disken";
    case EFBIG:
        return "filen bliver for stor";
    case ENOENT:
        return "mappen findes ikke";
    case ENOTDIR:
        return "stien g\xE5r gennem noget, der ikke er en mappe";
    case EISDIR:
        return "der ligger en mappe med det navn";
    case ELOOP:
        return "genvejene peger i ring";
    default:
        return std::string("systemfejl: ") + std::strerror(error);
    }
}
} // namespace

std::string accountSaveReport(const AccountSave& save)
{
    if (save.file.outcome == FileSave::ReadOnly)
        return std::string("Kontoerne blev ikke gemt: ") + kAccountFileName + " er skrivebeskyttet.";
    if (save.file.outcome == FileSave::SharedFolderLink)
        return std::string("Kontoerne blev ikke gemt i ") + kAccountFileName +
               ": et symbolsk link i en delt mappe f\xF8lges ikke.";
    if (save.file.outcome == FileSave::Failed)
        return std::string("Kontoerne blev ikke gemt i ") + kAccountFileName + ": " +
               reason(save.file.error) + ".";
    if (!save.passwordsSealed)
        return "Adgangskoderne blev ikke gemt: n\xF8glefilen " + dataprotection::keyPath() +
               " kunne ikke laves (" + reason(save.keyError) + "). Resten af kontoerne er gemt.";
    return {};
}

std::string keyRemadeReport()
{
    return "N\xF8glefilen " + dataprotection::keyPath() +
           " var beskadiget og er lavet p\xE5 ny. Skriv adgangskoderne i Setup igen.";
}
