#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/KeyringFailure.h"
#include "platform/core/Files.h"

// The account table: 11 rows x 5 text columns; row 0 the headers, rows 1 to 10 the accounts.
inline constexpr int kAccountColumns = 5;
inline constexpr int kAccountRows = 11;
enum AccountColumn
{
    ColName = 0,
    ColServer = 1,
    ColUser = 2,
    ColPassword = 3,
    ColInclude = 4,
};

// The cells as the Setup window's grid holds them (the password in clear, as typed). The Setup
// window implements this; the file code reads into it and writes from it.
class AccountCells
{
public:
    virtual ~AccountCells() = default;
    virtual std::string Cell(int column, int row) const = 0;
    virtual void SetCell(int column, int row, const std::string& text) = 0;
};

inline constexpr const char* kAccountFileName = "postdata.pdb";
// The cell and row separators of the file, which no cell text can hold.
inline constexpr const char* kAccountSeparators = ";#";

// Reads postdata.pdb from the current folder into rows 1 to 10. Never raises: a failure shows the
// File Error box (OK and Cancel; the answer is not used). A damaged key file met on the way is made
// anew, and the keyRemadeReport box says so. Passwords kept in the keyring are fetched (its unlock
// prompt allowed); one that cannot be keeps its marker, and a check fetches it again.
void LoadAccounts(AccountCells& cells);
// What a save of the table achieved.
struct AccountSave
{
    FileSave file;               // the file with the table
    bool passwordsSealed = true; // false: no key could be had, so the password cells were left empty
    int keyError = 0;            // why not (an errno)
    bool keyRemade = false;      // the key file was damaged and is made anew (see keyRemadeReport)
    // Why the passwords went to the file, sealed, instead of the keyring; no failure when they went
    // to the keyring, or there was none to keep.
    KeyringFailure keyring;
};

// Writes rows 1 to 10, the password cells in protected form, the other cells without any ";" or "#"
// (read back, they would split the cell or the row), by replaceFileAtomically (the mode
// 0600 at most: the file holds credentials). The passwords go to the desktop's keyring first, each
// under a new id that its cell then names (KeyringPasswords.h); only when every one of them is
// stored. Otherwise none is, and they are sealed with the key file. A password is never written in
// clear: when no key can be had either, the password cells are written empty. The keyring's items
// that the file referred to before and does not now are deleted. A marker that could not be fetched
// is written back as it was (its item stays). Shows nothing, but the keyring's unlock prompt.
AccountSave SaveAccounts(AccountCells& cells);
// What the user is told after a save that did not go through whole, as cp1252 text; empty when it
// did.
std::string accountSaveReport(const AccountSave& save);
// What the user is told when the key file was found damaged and made anew (the passwords it sealed are
// lost), as cp1252 text.
std::string keyRemadeReport();

// Splits file bytes into cells: store(column, row, text) for every cell ended by ";" or "#",
// rows counted from 1, with no bound (the caller discards what falls outside the table).
void parseAccounts(const std::string& bytes, const std::function<void(int, int, std::string)>& store);
// The file form of a password cell, and back: a protected cell is opened (empty when it can no
// longer be), any other text is a clear-text password and used as it is. passwordToFile gives
// nullopt when no key can be had (error, when given, gets the errno why). keyRemade, when given, is
// set when the key file met was damaged and is made anew.
std::optional<std::string> passwordToFile(const std::string& password, int* error = nullptr,
                                          bool* keyRemade = nullptr);
std::string passwordFromFile(const std::string& cell, bool* keyRemade = nullptr);
