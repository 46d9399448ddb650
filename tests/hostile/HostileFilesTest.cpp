// What broken, strange or changing files get: post.ini and postdata.pdb that are special files, far
// too large, replaced while the program runs, or cannot be written. The program never hangs or
// crashes on them, keeps what it loaded, and never leaves a damaged or half-written file behind.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QPushButton>
#include <QTest>

#include "app/Unit1.h"
#include "config/AccountFile.h"
#include "config/SettingsFile.h"
#include "config/Unit2.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "tests/support/CaseName.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowsTest.h"
#include "tests/support/WorkFolder.h"

namespace
{
using namespace std::chrono_literals;

// The controls of the three settings, as a load leaves them.
struct Controls : SettingsControls
{
    bool check = false, open = false;
    int index = -1;
    bool CheckEnabled() const override { return check; }
    void SetCheckEnabled(bool on) override { check = on; }
    bool OpenOnNewMail() const override { return open; }
    void SetOpenOnNewMail(bool on) override { open = on; }
    int IntervalIndex() const override { return index; }
    void SetIntervalIndex(int i) override { index = i; }
};

struct Table : AccountCells
{
    std::string cells[kAccountRows][kAccountColumns];
    std::string Cell(int c, int r) const override { return cells[r][c]; }
    void SetCell(int c, int r, const std::string& t) override { cells[r][c] = t; }
};

std::vector<std::string> boxes()
{
    std::vector<std::string> texts;
    for (const auto& box : dialogs::shown())
        texts.push_back(box.caption + ": " + box.text);
    return texts;
}

const std::string kFileError = std::string(kFileErrorCaption) + ": " + kFileErrorText;

// Runs `load` and, should it block for longer than the bound, opens the FIFO for writing so that the
// blocked open returns; whether that rescue was needed.
bool blockedOnFifo(const std::string& fifo, const std::function<void()>& load)
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> rescued = false;
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (!done.wait_for(guard, 3s, [&] { return finished; })) {
            rescued = true;
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    load();
    {
        std::lock_guard guard(lock);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
    return rescued;
}

class HostileFiles : public InWorkFolder
{
protected:
    void SetUp() override
    {
        InWorkFolder::SetUp();
        dialogs::clearShown();
    }

    static ino_t inode(const std::string& name)
    {
        struct stat st
        {
        };
        return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

// A special file in place of one of the two files, and how the load must take it.
struct SpecialCase
{
    const char* name;
    const char* file;
};

std::ostream& operator<<(std::ostream& out, const SpecialCase& c)
{
    return out << c.file;
}

class SpecialFiles : public HostileFiles, public ::testing::WithParamInterface<SpecialCase>
{
};
} // namespace

TEST_P(SpecialFiles, AFifoIsNoFileToReadAndNeverBlocksTheStart)
{
    ASSERT_EQ(::mkfifo(GetParam().file, 0600), 0);
    Controls controls;
    Table table;
    const bool rescued = blockedOnFifo(GetParam().file, [&] {
        LoadSettings(controls);
        LoadAccounts(table);
    });
    EXPECT_FALSE(rescued) << "the load waited for a writer that never comes";
    EXPECT_FALSE(controls.check);
    EXPECT_EQ(controls.index, -1);
    EXPECT_EQ(table.Cell(ColName, 1), "");
    EXPECT_EQ(boxes(), std::vector<std::string>{}) << "a file that cannot be read is reported by nothing";
}

TEST_P(SpecialFiles, AFileTooLargeForOneReadShowsTheFileErrorAndAppliesNothing)
{
    // Sparse: 3 GiB of size on no disk space.
    {
        const int fd = ::open(GetParam().file, O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "TT0;", 4, 0), 4);
        ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
        ::close(fd);
    }
    Controls controls;
    Table table;
    if (std::string(GetParam().file) == kSettingsFileName)
        LoadSettings(controls);
    else
        LoadAccounts(table);
    EXPECT_EQ(boxes(), std::vector<std::string>{kFileError});
    EXPECT_FALSE(controls.check) << "no byte is applied";
    EXPECT_EQ(table.Cell(ColName, 1), "");
}

INSTANTIATE_TEST_SUITE_P(Files, SpecialFiles,
                         ::testing::Values(SpecialCase{"Settings", kSettingsFileName},
                                           SpecialCase{"Accounts", kAccountFileName}),
                         CaseName());

TEST_F(HostileFiles, AccountFileReplacedWhileRunningKeepsTheLoadedTableAndGemReplacesItWhole)
{
    writeFile(kAccountFileName, "Hjem;127.0.0.20;ole;pw;J#");
    TForm2 form2;
    ASSERT_EQ(form2.Cell(ColServer, 1), "127.0.0.20");

    // Another program writes a new file in its place, then holds the old one open.
    writeFile(kAccountFileName, "Fremmed;10.0.0.1;eve;x;J#Mere;;;;J#");
    const int held = ::open(kAccountFileName, O_RDONLY);
    ASSERT_GE(held, 0);
    const ino_t before = inode(kAccountFileName);
    EXPECT_EQ(form2.Cell(ColName, 1), "Hjem") << "the table is the one loaded at start";
    EXPECT_EQ(form2.Cell(ColName, 2), "");

    QTest::mouseClick(form2.Button1, Qt::LeftButton); // "Gem"
    EXPECT_NE(inode(kAccountFileName), before) << "a new file takes the name; nothing is written in place";
    char old[64] = {};
    EXPECT_EQ(::pread(held, old, sizeof old, 0), 35);
    EXPECT_EQ(std::string(old), "Fremmed;10.0.0.1;eve;x;J#Mere;;;;J#") << "the replaced file is untouched";
    ::close(held);

    Table reloaded;
    LoadAccounts(reloaded);
    EXPECT_EQ(reloaded.Cell(ColName, 1), "Hjem");
    EXPECT_EQ(reloaded.Cell(ColPassword, 1), "pw");
    EXPECT_EQ(reloaded.Cell(ColName, 2), "");
    EXPECT_EQ(folder.files(), std::vector<std::string>{kAccountFileName}) << "no temporary file is left";
    EXPECT_EQ(boxes(), std::vector<std::string>{});
}

TEST_F(HostileFiles, SettingsFileReplacedWhileRunningIsWrittenFromTheControlsOnClose)
{
    writeFile(kSettingsFileName, std::string("TT4\0", 4));
    ScopedTray tray(true);
    {
        TForm1 form1;
        ASSERT_TRUE(form1.CheckEnabled());
        ASSERT_EQ(form1.IntervalIndex(), 4);
        writeFile(kSettingsFileName, "FF-1");
        const ino_t before = inode(kSettingsFileName);
        TCloseAction action{};
        form1.FormClose(&form1, action);
        EXPECT_NE(inode(kSettingsFileName), before);
        Application->MainForm = nullptr;
    }
    EXPECT_EQ(readFile(kSettingsFileName), std::string("TT4\0", 4));
    EXPECT_EQ(folder.files(), std::vector<std::string>{kSettingsFileName});
}

TEST_F(HostileFiles, ASaveThatCannotBeWrittenLeavesTheOldFileWholeAndNoTemporaryFile)
{
    const std::string oldSettings("FT2\0", 4);
    writeFile(kSettingsFileName, oldSettings);
    writeFile(kAccountFileName, "Hjem;127.0.0.20;ole;pw;J#");
    Controls controls;
    controls.check = true;
    controls.index = 6;
    Table table;
    table.SetCell(ColName, 1, "Ny konto med et langt navn");
    table.SetCell(ColPassword, 1, "hemmeligt");
    {
        // Room for neither file: every write of a save fails part way.
        FileSizeLimit limit(2);
        ASSERT_TRUE(limit.set());
        SaveSettings(controls);
        SaveAccounts(table);
    }
    EXPECT_EQ(readFile(kSettingsFileName), oldSettings);
    EXPECT_EQ(readFile(kAccountFileName), "Hjem;127.0.0.20;ole;pw;J#");
    auto files = folder.files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{kSettingsFileName, kAccountFileName}));
    EXPECT_EQ(boxes(), std::vector<std::string>{}) << "a failed save shows nothing";
}
