#include "config/AccountFile.h"

#include "config/FileBytes.h"
#include "config/SettingsFile.h"
#include "platform/Application.h"
#include "platform/DataProtection.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/Files.h"

std::string passwordToFile(const std::string& password)
{
    if (password.empty())
        return {};
    if (auto sealed = dataprotection::protect(password))
        return *sealed;
    throw Exception("The password protection is not available");
}

std::string passwordFromFile(const std::string& cell)
{
    if (!dataprotection::isProtected(cell))
        return cell;
    // A cell that can no longer be opened gives no password rather than sending the ciphertext.
    return dataprotection::unprotect(cell).value_or(std::string());
}

void LoadAccounts(AccountCells& cells)
{
    try {
        parseAccounts(readWholeFile(kAccountFileName), [&](int column, int row, std::string text) {
            if (column >= kAccountColumns || row >= kAccountRows)
                return; // outside the table: never shown, checked or written back
            cells.SetCell(column, row, column == ColPassword ? passwordFromFile(text) : text);
        });
    } catch (...) {
        if (Application)
            Application->MessageBox(kFileErrorText, kFileErrorCaption, MB_OKCANCEL);
    }
}

void SaveAccounts(const AccountCells& cells)
{
    std::string bytes;
    try {
        for (int row = 1; row < kAccountRows; ++row) {
            for (int column = 0; column < kAccountColumns; ++column) {
                const std::string text = cells.Cell(column, row);
                bytes += column == ColPassword ? passwordToFile(text) : text;
                bytes += column == ColInclude ? '#' : ';';
            }
        }
    } catch (...) {
        return; // no password may reach the disk in clear: keep the old file
    }
    // The file holds credentials: readable by the user alone.
    replaceFileAtomically(kAccountFileName, bytes, 0600, 0600);
}
