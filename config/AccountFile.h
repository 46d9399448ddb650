#pragma once

#include <functional>
#include <string>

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

// Reads postdata.pdb from the current folder into rows 1 to 10. Never raises: a failure shows the
// File Error box (OK and Cancel; the answer is not used).
void LoadAccounts(AccountCells& cells);
// Writes rows 1 to 10, the password cells in protected form, by replaceFileAtomically (the mode
// 0600 at most: the file holds credentials); a failure shows nothing and leaves an existing file whole.
void SaveAccounts(const AccountCells& cells);

// Splits file bytes into cells: store(column, row, text) for every cell ended by ";" or "#",
// rows counted from 1, with no bound (the caller discards what falls outside the table).
void parseAccounts(const std::string& bytes, const std::function<void(int, int, std::string)>& store);
// The file form of a password cell, and back: a protected cell is opened (empty when it can no
// longer be), any other text is a clear-text password and used as it is.
std::string passwordToFile(const std::string& password);
std::string passwordFromFile(const std::string& cell);
