/*
 * Checks how the account table is read from and written to postdata.pdb, a row per '#' and a cell
 * per ';', with password cells stored protected on save and clear text still taken on load. A
 * Table holds the cells in memory behind the AccountCells interface, so LoadAccounts and
 * SaveAccounts work on it as on the program's own grid. Each test runs in a work folder through
 * InWorkFolder and reaches the file there with writeFile and readFile. Some tests also check
 * dialogs::shown to prove no box appeared. The cases cover odd bytes, file size and mode, row
 * limits, a lost key, broken files and separators inside cells.
 */
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/AccountFile.h"
#include "platform/core/DataProtection.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/WorkFolder.h"

namespace
{
// Cell and SetCell take the column first, but cells is indexed by row first; the checks read rows
// from 1 on.
struct Table : AccountCells
{
    std::array<std::array<std::string, kAccountColumns>, kAccountRows> cells;
    std::string Cell(int c, int r) const override { return cells[r][c]; }
    void SetCell(int c, int r, const std::string& t) override { cells[r][c] = t; }
    // A '|' follows each cell of columns 0 to 3, so a row of five empty cells reads "||||".
    std::string row(int r) const
    {
        std::string s;
        for (int c = 0; c < kAccountColumns; ++c)
            s += cells[r][c] + (c < 4 ? "|" : "");
        return s;
    }
};

// The file form of a row with a clear-text password cell.
std::string rowBytes(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                     const std::string& e)
{
    return a + ";" + b + ";" + c + ";" + d + ";" + e + "#";
}

// The file is replaced before each load, so a case sees only its own bytes.
Table loadFrom(const std::string& bytes)
{
    writeFile("postdata.pdb", bytes);
    Table t;
    LoadAccounts(t);
    return t;
}

struct LoadCase
{
    const char* name;
    std::string bytes;
    std::vector<std::pair<int, std::string>> rows; // expected rows, "a|b|c|d|e"
};

class AccountLoad : public InWorkFolder, public ::testing::WithParamInterface<LoadCase>
{
};
} // namespace

// Only the rows a case lists are compared; the other rows are not checked.
TEST_P(AccountLoad, SplitsCellsAsTheFileSays)
{
    const Table t = loadFrom(GetParam().bytes);
    for (const auto& [r, expected] : GetParam().rows)
        EXPECT_EQ(t.row(r), expected) << "row " << r;
}

// Without a closing '#', the last row loses its final cell: "x;y;z;w;J" reads as x|y|z|w|. A sixth
// field is dropped, so "a;b;c;d;e;J" keeps a to e. A '#' typed after "a" ends row 1 there, and the
// rest starts row 2. NulKept gives the length so that the NUL byte stays inside the string.
INSTANTIATE_TEST_SUITE_P(
    Bytes, AccountLoad,
    ::testing::Values(
        LoadCase{"TwoRows",
                 rowBytes("Hjem", "pop.example", "ole", "pw1", "J") +
                     rowBytes("Job", "10.0.0.1", "o", "pw2", "j"),
                 {{1, "Hjem|pop.example|ole|pw1|J"}, {2, "Job|10.0.0.1|o|pw2|j"}, {3, "||||"}}},
        LoadCase{"LastRowWithoutHash", "a;b;c;d;J#x;y;z;w;J", {{1, "a|b|c|d|J"}, {2, "x|y|z|w|"}}},
        LoadCase{"RowOfThreeCells", "a;b;c#x;y;z;w;J#", {{1, "a|b|c||"}, {2, "x|y|z|w|J"}}},
        LoadCase{"TypedSemicolonShiftsRight", "a;b;c;d;e;J#n;s;u;p;J#", {{1, "a|b|c|d|e"}, {2, "n|s|u|p|J"}}},
        LoadCase{"TypedHashEndsTheRow",
                 "a#b;s;u;p;J#n;s;u;p;J#",
                 {{1, "a||||"}, {2, "b|s|u|p|J"}, {3, "n|s|u|p|J"}}},
        LoadCase{"DanishBytesKept",
                 "K\xf8"
                 "benhavn;s;\xe6\xf8\xe5;p;J#",
                 {{1, "K\xf8"
                      "benhavn|s|\xe6\xf8\xe5|p|J"}}},
        LoadCase{"NulKept", std::string("a\0b;s;u;p;J#", 12), {{1, std::string("a\0b|s|u|p|J", 11)}}}),
    CaseName());

class AccountFile : public InWorkFolder
{
};

// A missing file is not an error. The table stays empty, no box is shown and loading does not
// create the file.
TEST_F(AccountFile, NoFileLeavesTheTableEmptyWithoutABox)
{
    dialogs::clearShown();
    Table t;
    LoadAccounts(t);
    for (int r = 1; r < kAccountRows; ++r)
        EXPECT_EQ(t.row(r), "||||");
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_FALSE(fileExists("postdata.pdb"));
}

// An empty save still writes ten rows of four ';' and one '#', so 10 × 5 = 50 bytes.
TEST_F(AccountFile, EmptyTableIsFiftyBytes)
{
    Table t;
    SaveAccounts(t);
    std::string expected;
    for (int r = 0; r < 10; ++r)
        expected += ";;;;#";
    EXPECT_EQ(readFile("postdata.pdb"), expected);
    struct stat st
    {
    };
    // Masking with 0777 keeps only the permission bits, which must be owner read and write.
    ASSERT_EQ(::stat("postdata.pdb", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds credentials";
}

// The save writes rows only up to row 10, so the file ends with row 10's 11 bytes, and n11 and n12
// are gone.
TEST_F(AccountFile, TwelveRowsLoseRowsElevenAndTwelveOnTheNextSave)
{
    std::string bytes;
    for (int r = 1; r <= 12; ++r)
        bytes += rowBytes("n" + std::to_string(r), "s", "u", "", "J");
    Table t = loadFrom(bytes);
    EXPECT_EQ(t.row(10), "n10|s|u||J");
    SaveAccounts(t);
    const std::string saved = readFile("postdata.pdb");
    EXPECT_EQ(saved.find("n11"), std::string::npos);
    EXPECT_EQ(saved.substr(saved.size() - 11), "n10;s;u;;J#");
}

TEST_F(AccountFile, PasswordsAreStoredProtectedAndClearTextIsAcceptedOnce)
{
    // A file written by hand with a clear-text password: read and used as it is.
    Table t = loadFrom(rowBytes("Hjem", "127.0.0.1", "ole", "hemmeligt", "J"));
    EXPECT_EQ(t.Cell(ColPassword, 1), "hemmeligt");

    SaveAccounts(t);
    const std::string saved = readFile("postdata.pdb");
    EXPECT_EQ(saved.find("hemmeligt"), std::string::npos) << "no password in clear on disk";
    // rfind from position 0 only matches at the start, so this checks that the file opens with the
    // first three cells unchanged.
    EXPECT_EQ(saved.rfind("Hjem;127.0.0.1;ole;", 0), 0u);
    // Forty ';' and ten '#' in ten rows mean the stored password adds no separator of its own.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), ';'), 40);
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '#'), 10);

    Table again;
    LoadAccounts(again);
    EXPECT_EQ(again.row(1), "Hjem|127.0.0.1|ole|hemmeligt|J");
    EXPECT_EQ(again.row(2), "||||");

    // Round trip of everything but ";" and "#", empty password cells stay empty.
    again.SetCell(ColName, 2, "\xc5rhus \xe6\xf8\xe5");
    // The password keeps both separators because it is stored protected; the name keeps its
    // non-ASCII bytes.
    again.SetCell(ColPassword, 3, "p;#w");
    SaveAccounts(again);
    Table third;
    LoadAccounts(third);
    EXPECT_EQ(third.cells, again.cells);
}

TEST_F(AccountFile, LostKeyGivesAnEmptyPasswordNeverTheCiphertext)
{
    Table t;
    t.SetCell(ColUser, 1, "ole");
    t.SetCell(ColPassword, 1, "hemmeligt");
    SaveAccounts(t);
    // Removing the key file leaves the stored password unreadable. The load then gives an empty
    // cell and still reads the other cells of the row.
    ASSERT_EQ(::unlink(dataprotection::keyPath().c_str()), 0);
    Table loaded;
    LoadAccounts(loaded);
    EXPECT_EQ(loaded.Cell(ColUser, 1), "ole");
    EXPECT_EQ(loaded.Cell(ColPassword, 1), "");
}

TEST_F(AccountFile, BrokenFilesNeitherCrashNorLoseTheOldFile)
{
    dialogs::clearShown();
    // 10 MB of garbage with separators: the table takes what fits, nothing else.
    std::string garbage;
    // The byte values run below 251, so ';' and '#' occur all through the data and the loader sees
    // very many short rows.
    for (long i = 0; i < 10L * 1024 * 1024; ++i)
        garbage.push_back(static_cast<char>((i * 7919) % 251));
    Table t = loadFrom(garbage);
    EXPECT_TRUE(dialogs::shown().empty());

    // A directory in the file's place: nothing loaded, and a save leaves it alone.
    ::unlink("postdata.pdb");
    // With a directory in the file's place, loading leaves every row empty.
    ASSERT_EQ(::mkdir("postdata.pdb", 0700), 0);
    Table empty;
    LoadAccounts(empty);
    EXPECT_EQ(empty.row(1), "||||");
    SaveAccounts(t);
    // The failed save leaves the directory where it was.
    EXPECT_TRUE(QFileInfo(QStringLiteral("postdata.pdb")).isDir());
}

// Cells set by code may hold the file's separators; the save drops them from every cell but the
// password (which is stored sealed), so the table reads back as saved, every other row untouched.
struct SeparatorCase
{
    const char* name;
    int column;
    std::string set;
    std::string readBack;
};

std::ostream& operator<<(std::ostream& out, const SeparatorCase& c)
{
    return out << c.name;
}

class AccountSeparators : public InWorkFolder, public ::testing::WithParamInterface<SeparatorCase>
{
};

TEST_P(AccountSeparators, NeverReachTheFileInsideACell)
{
    const SeparatorCase& c = GetParam();
    Table t;
    for (int r = 1; r < kAccountRows; ++r) {
        const std::string n = std::to_string(r);
        // Each row gets distinct values, so a cell shifted into another row would show in the
        // comparison. Odd rows are included, even rows are not.
        t.cells[r] = {"Konto " + n, "127.0.0." + n, "bruger" + n, "kode" + n, r % 2 ? "J" : ""};
    }
    t.SetCell(c.column, 1, c.set);
    Table expected = t;
    expected.SetCell(c.column, 1, c.readBack);

    SaveAccounts(t);
    const std::string saved = readFile("postdata.pdb");
    // These counts hold only if the cell set on row 1 wrote no separator of its own.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), ';'), 40) << saved;
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '#'), 10) << saved;
    Table again;
    LoadAccounts(again);
    EXPECT_EQ(again.cells, expected.cells);
}

// Separators are removed rather than replaced: "Konto #2; privat" becomes "Konto 2 privat",
// keeping the space that followed ';'.
INSTANTIATE_TEST_SUITE_P(
    Cells, AccountSeparators,
    ::testing::Values(SeparatorCase{"HashInTheName", ColName, "Konto #2", "Konto 2"},
                      SeparatorCase{"BothInTheName", ColName, "Konto #2; privat", "Konto 2 privat"},
                      SeparatorCase{"SemicolonInTheServer", ColServer, "pop;eks.dk", "popeks.dk"},
                      SeparatorCase{"OnlySeparatorsInTheUser", ColUser, ";#;", ""},
                      SeparatorCase{"HashAfterTheInclude", ColInclude, "J#", "J"},
                      SeparatorCase{"PasswordKeepsThem", ColPassword, "p;#w", "p;#w"}),
    CaseName());
