// What broken, strange or changing files get: post.ini and postdata.pdb that are special files, far
// too large, replaced while the program runs, cannot be written, or are links that another user put in
// a shared folder; and a password key left damaged. The program never hangs or crashes on them, keeps
// what it loaded, and never leaves a damaged or half-written file behind.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "config/AccountFile.h"
#include "config/SettingsFile.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/DataProtection.h"
#include "platform/core/Dialogs.h"
#include "platform/core/KeyFile.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/FileSizeLimit.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/widgets/WindowsTest.h"

namespace
{
using namespace std::chrono_literals;
// What Gem says on the tests' bus, where no keyring answers.
const std::string kNoKeyringBox = std::string("Brevkig: ") +
                                  "N\xF8gleringen kunne ikke bruges (der er ingen n\xF8glering p\xE5 "
                                  "skrivebordet). Adgangskoderne er gemt krypteret i postdata.pdb.";

// The controls of the three settings, as a load leaves them.
struct Controls : SettingsControls
{
    // The fields start unchecked and at index -1, so after a load the test can tell a file that
    // applied nothing from one that set the controls.
    bool check = false, open = false;
    int index = -1;
    bool CheckEnabled() const override { return check; }
    void SetCheckEnabled(bool on) override { check = on; }
    bool OpenOnNewMail() const override { return open; }
    void SetOpenOnNewMail(bool on) override { open = on; }
    int IntervalIndex() const override { return index; }
    void SetIntervalIndex(int i) override { index = i; }
};

// The cells are stored as [row][column], while Cell and SetCell take the column first, as
// AccountCells orders them; the table lets LoadAccounts and SaveAccounts run without a window.
struct Table : AccountCells
{
    std::string cells[kAccountRows][kAccountColumns];
    std::string Cell(int c, int r) const override { return cells[r][c]; }
    void SetCell(int c, int r, const std::string& t) override { cells[r][c] = t; }
};

// Each dialog recorded so far becomes "caption: text", in the order shown, so whole lists of boxes
// can be compared with strings such as kNoKeyringBox.
std::vector<std::string> boxes()
{
    std::vector<std::string> texts;
    for (const auto& box : dialogs::shown())
        texts.push_back(box.caption + ": " + box.text);
    return texts;
}

// The file error in the same "caption: text" form that boxes() produces.
const std::string kFileError = std::string(kFileErrorCaption) + ": " + kFileErrorText;

// Runs `load` and, should it block for longer than the bound, opens the FIFO for writing so that the
// blocked open returns; whether that rescue was needed.
bool blockedOnFifo(const std::string& fifo, const std::function<void()>& load)
{
    // The mutex and condition variable let the load tell the watchdog it finished; rescued is set
    // on the watchdog thread and read here after the join.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::atomic<bool> rescued = false;
    // The watchdog waits up to 3 s. Because the predicate re-checks finished, an early notify or a
    // spurious wakeup does not end the wait.
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (!done.wait_for(guard, 3s, [&] { return finished; })) {
            rescued = true;
            // A write-only open with O_NONBLOCK returns at once: it fails when no reader holds the
            // FIFO, and otherwise it releases a reader blocked in open. Closing straight away then
            // gives that reader end of file.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    // The load runs on this thread. A blocking open of the FIFO holds it here until the watchdog
    // steps in.
    load();
    {
        // finished is written under the same mutex the predicate reads it under, so the watchdog
        // sees it without a data race.
        std::lock_guard guard(lock);
        finished = true;
    }
    done.notify_all();
    // The lambda captures locals by reference, so the thread is joined before they go out of
    // scope.
    watchdog.join();
    return rescued;
}

class HostileFiles : public InWorkFolder
{
protected:
    void SetUp() override
    {
        // Dialogs from earlier tests are cleared, so boxes() holds only what this test caused.
        InWorkFolder::SetUp();
        dialogs::clearShown();
    }

    // It returns 0 when stat fails. stat follows links, so for a link this is the target's inode.
    // A changed inode means another file took the name, rather than a write in place.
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

// gtest uses this to print the parameter in its messages.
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
    // The FIFO takes the exact name the program loads, in the work folder.
    ASSERT_EQ(::mkfifo(GetParam().file, 0600), 0);
    Controls controls;
    Table table;
    // Both loads run under the watchdog. If either opens the FIFO with a blocking read, it waits
    // for a writer until the watchdog opens one after the bound.
    const bool rescued = blockedOnFifo(GetParam().file, [&] {
        LoadSettings(controls);
        LoadAccounts(table);
    });
    EXPECT_FALSE(rescued) << "the load waited for a writer that never comes";
    // The untouched defaults (false, -1, empty) show that no byte reached the controls or the
    // table.
    EXPECT_FALSE(controls.check);
    EXPECT_EQ(controls.index, -1);
    EXPECT_EQ(table.Cell(ColName, 1), "");
    EXPECT_EQ(boxes(), std::vector<std::string>{}) << "a file that cannot be read is reported by nothing";
}

TEST_P(SpecialFiles, AFileTooLargeForOneReadShowsTheFileErrorAndAppliesNothing)
{
    // Sparse: 3 GiB of size on no disk space.
    {
        // The file is created fresh, even if an earlier case left one under this name.
        const int fd = ::open(GetParam().file, O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Text at the start means a load that applied even a prefix would change a control or a
        // cell.
        ASSERT_EQ(::pwrite(fd, "TT0;", 4, 0), 4);
        // 3 << 30 is 3,221,225,472 bytes, above INT_MAX (2,147,483,647). Only the written bytes
        // take disk space.
        ASSERT_EQ(::ftruncate(fd, 3LL << 30), 0);
        ::close(fd);
    }
    Controls controls;
    Table table;
    // Only the load for this parameter runs; the other object keeps its defaults, so its
    // expectation holds as well.
    if (std::string(GetParam().file) == kSettingsFileName)
        LoadSettings(controls);
    else
        LoadAccounts(table);
    // Exactly one box, the file error, and no second report.
    EXPECT_EQ(boxes(), std::vector<std::string>{kFileError});
    EXPECT_FALSE(controls.check) << "no byte is applied";
    EXPECT_EQ(table.Cell(ColName, 1), "");
}

// One instance per file name.
INSTANTIATE_TEST_SUITE_P(Files, SpecialFiles,
                         ::testing::Values(SpecialCase{"Settings", kSettingsFileName},
                                           SpecialCase{"Accounts", kAccountFileName}),
                         CaseName());

TEST_F(HostileFiles, AccountFileReplacedWhileRunningKeepsTheLoadedTableAndGemReplacesItWhole)
{
    // TForm2 loads the accounts as it is built, as the next assertion shows.
    writeFile(kAccountFileName, "Hjem;127.0.0.20;ole;pw;J#");
    TForm2 form2;
    ASSERT_EQ(form2.Cell(ColServer, 1), "127.0.0.20");

    // Another program writes a new file in its place, then holds the old one open.
    writeFile(kAccountFileName, "Fremmed;10.0.0.1;eve;x;J#Mere;;;;J#");
    // The open descriptor keeps this content readable after a save gives the name to another file.
    const int held = ::open(kAccountFileName, O_RDONLY);
    ASSERT_GE(held, 0);
    const ino_t before = inode(kAccountFileName);
    // The window does not reload when the file changes under it.
    EXPECT_EQ(form2.Cell(ColName, 1), "Hjem") << "the table is the one loaded at start";
    EXPECT_EQ(form2.Cell(ColName, 2), "");

    QTest::mouseClick(form2.Button1, Qt::LeftButton); // "Gem"
    // A different inode means the save wrote a new file and put it under the name.
    EXPECT_NE(inode(kAccountFileName), before) << "a new file takes the name; nothing is written in place";
    char old[64] = {};
    // The 35 bytes are exactly the replacing text. The zeroed 64-byte buffer leaves a terminator
    // after them for the string compare.
    EXPECT_EQ(::pread(held, old, sizeof old, 0), 35);
    EXPECT_EQ(std::string(old), "Fremmed;10.0.0.1;eve;x;J#Mere;;;;J#") << "the replaced file is untouched";
    ::close(held);

    Table reloaded;
    // Loading again reads back the window's table, not the foreign rows.
    LoadAccounts(reloaded);
    EXPECT_EQ(reloaded.Cell(ColName, 1), "Hjem");
    EXPECT_EQ(reloaded.Cell(ColPassword, 1), "pw");
    EXPECT_EQ(reloaded.Cell(ColName, 2), "");
    EXPECT_EQ(folder.files(), std::vector<std::string>{kAccountFileName}) << "no temporary file is left";
    // The keyring box appears only because row 1 has a password to store.
    EXPECT_EQ(boxes(), std::vector<std::string>{kNoKeyringBox}) << "only where the password went";
}

TEST_F(HostileFiles, SettingsFileReplacedWhileRunningIsWrittenFromTheControlsOnClose)
{
    // The length 4 keeps the trailing NUL, which a plain C string would drop.
    writeFile(kSettingsFileName, std::string("TT4\0", 4));
    ScopedTray tray(true);
    {
        // TForm1 loads the settings as it is built.
        TForm1 form1;
        ASSERT_TRUE(form1.CheckEnabled());
        ASSERT_EQ(form1.IntervalIndex(), 4);
        // The file now differs from what the controls hold.
        writeFile(kSettingsFileName, "FF-1");
        const ino_t before = inode(kSettingsFileName);
        TCloseAction action{};
        // The close writes from the controls, so the file gets back the four bytes loaded at
        // start, not the foreign ones.
        form1.FormClose(&form1, action);
        EXPECT_NE(inode(kSettingsFileName), before);
        // Cleared before form1 is destroyed, so that it cannot be left pointing at form1.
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
    // Controls and table differ from both files on disk, so any save that got through would show.
    controls.check = true;
    controls.index = 6;
    Table table;
    table.SetCell(ColName, 1, "Ny konto med et langt navn");
    table.SetCell(ColPassword, 1, "hemmeligt");
    {
        // Room for neither file: every write of a save fails part way.
        FileSizeLimit limit(2);
        // The limit must take effect for the test to mean anything, and both saves run inside the
        // block that holds it.
        ASSERT_TRUE(limit.set());
        SaveSettings(controls);
        SaveAccounts(table);
    }
    // Both old files must be byte for byte as before.
    EXPECT_EQ(readFile(kSettingsFileName), oldSettings);
    EXPECT_EQ(readFile(kAccountFileName), "Hjem;127.0.0.20;ole;pw;J#");
    auto files = folder.files();
    // Sorted, because the order of directory entries is unspecified.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{kSettingsFileName, kAccountFileName}));
    EXPECT_EQ(boxes(), std::vector<std::string>{}) << "a failed save shows nothing";
}

namespace
{
// The environment variable set for the lifetime, then as it was.
class ScopedEnv
{
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the string
    // literals used here do.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // The old value is restored, or the variable is removed if it was unset before.
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Copies are deleted, so the restore happens exactly once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// readlink writes no terminator, so the length n it returns builds the string. Targets longer than
// 512 bytes come back cut short.
std::string linkText(const std::string& path)
{
    char buffer[512];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    // A regular file or a missing path makes readlink fail, which gives "(not a link)".
    return n < 0 ? "(not a link)" : std::string(buffer, static_cast<size_t>(n));
}

// The mask keeps the permission, setuid, setgid and sticky bits. It returns 0 when stat fails, and
// it follows links.
mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Only the first dialog of the MessageBox kind counts; other kinds are skipped.
std::string messageBox()
{
    for (const auto& box : dialogs::shown())
        if (box.kind == DialogKind::MessageBox)
            return box.caption + ": " + box.text;
    return "(none)";
}

// A file of the program that reaches its real place through a symbolic link, as kept in a managed
// folder; the target may be there already (with a mode of its own) or not yet.
struct LinkCase
{
    const char* name;
    const char* file;
    // targetMode is applied only when targetThere is set; modeAfter is the mode expected once the
    // save is done.
    bool targetThere;
    mode_t targetMode;
    mode_t modeAfter;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c)
{
    return out << c.name;
}

class LinkedFiles : public HostileFiles, public ::testing::WithParamInterface<LinkCase>
{
protected:
    // Link targets live in their own folder, so temporary files next to them can be counted apart
    // from the work folder.
    QTemporaryDir managed;
};

// Closes the main window (post.ini) or presses "Gem" (postdata.pdb) after one change in the window.
void saveWithAChange(const std::string& file)
{
    // Settings are saved when the main window closes; accounts are saved by Button1.
    if (file == kSettingsFileName) {
        ScopedTray tray(true);
        TForm1 form1;
        // A settings file holding "FF4\0" then saves as "FT4\0": only the second byte changes.
        form1.SetOpenOnNewMail(true);
        TCloseAction action{};
        form1.FormClose(&form1, action);
        Application->MainForm = nullptr;
    } else {
        TForm2 form2;
        form2.SetCell(ColName, 1, "Ude");
        QTest::mouseClick(form2.Button1, Qt::LeftButton);
    }
}
} // namespace

TEST_P(LinkedFiles, ASaveWritesTheLinksTargetAndKeepsTheLink)
{
    const LinkCase& c = GetParam();
    ASSERT_TRUE(managed.isValid());
    // The absolute path of the target in the managed folder, under the program's file name.
    const std::string target = managed.filePath(QString::fromLatin1(c.file)).toStdString();
    const bool settings = std::string(c.file) == kSettingsFileName;
    if (c.targetThere) {
        // The account row has an empty password, and no box is expected afterwards.
        writeFile(target, settings ? std::string("FF4\0", 4) : "Hjem;127.0.0.20;ole;;J#");
        ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
    }
    // The link takes the program's file name in the work folder.
    ASSERT_EQ(::symlink(target.c_str(), c.file), 0);

    saveWithAChange(c.file);

    EXPECT_EQ(linkText(c.file), target) << "the link stays a link to the same place";
    if (settings) {
        // A missing target yields "FT-1": a window that loaded nothing, plus the one change.
        EXPECT_EQ(readFile(target), c.targetThere ? std::string("FT4\0", 4) : "FT-1");
    } else {
        Table saved;
        LoadAccounts(saved);
        EXPECT_EQ(saved.Cell(ColName, 1), "Ude");
        // The server survives only when there was a target to load it from.
        EXPECT_EQ(saved.Cell(ColServer, 1), c.targetThere ? "127.0.0.20" : "");
        EXPECT_EQ(readFile(target).rfind("Ude;", 0), 0u);
    }
    EXPECT_EQ(modeOf(target), c.modeAfter);
    EXPECT_EQ(folder.files(), std::vector<std::string>{c.file}) << "no temporary file beside the link";
    // Hidden entries are counted too, so a dot-named temporary file would show up.
    EXPECT_EQ(QDir(managed.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file beside the target";
    EXPECT_EQ(boxes(), std::vector<std::string>{});
}

// Settings keep the target's 0640; accounts are tightened from 0644 to 0600; a new target gets
// 0644 or 0600.
INSTANTIATE_TEST_SUITE_P(
    Files, LinkedFiles,
    ::testing::Values(LinkCase{"SettingsKeepTheTargetsMode", kSettingsFileName, true, 0640, 0640},
                      LinkCase{"SettingsTargetMadeWhenMissing", kSettingsFileName, false, 0, 0644},
                      LinkCase{"AccountsTargetReadableByTheOwnerAlone", kAccountFileName, true, 0644, 0600},
                      LinkCase{"AccountsTargetMadeWhenMissing", kAccountFileName, false, 0, 0600}),
    CaseName());

// A read-only file (owner write bit off; root too, since the mode decides), reached directly or
// through a link: a save leaves it as it was. Closing the window says nothing; "Gem" says why.
struct ReadOnlyCase
{
    const char* name;
    const char* file;
    bool throughLink;
};

std::ostream& operator<<(std::ostream& out, const ReadOnlyCase& c)
{
    return out << c.name;
}

class ReadOnlyFiles : public HostileFiles, public ::testing::WithParamInterface<ReadOnlyCase>
{
protected:
    QTemporaryDir managed;
};

TEST_P(ReadOnlyFiles, AreLeftUntouchedAndOnlyGemSaysSo)
{
    const ReadOnlyCase& c = GetParam();
    ASSERT_TRUE(managed.isValid());
    const bool settings = std::string(c.file) == kSettingsFileName;
    const std::string old = settings ? std::string("FF4\0", 4) : "Hjem;127.0.0.20;ole;;J#";
    // Through a link, the file itself lies in the managed folder; otherwise it is the name in the
    // work folder.
    const std::string real =
        c.throughLink ? managed.filePath(QString::fromLatin1(c.file)).toStdString() : std::string(c.file);
    writeFile(real, old);
    // The folder stays writable, so a save could still replace the file by renaming; the inode
    // check below catches that.
    ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
    if (c.throughLink) {
        ASSERT_EQ(::symlink(real.c_str(), c.file), 0);
    }
    const ino_t before = inode(real);

    if (settings) {
        saveWithAChange(c.file);
        EXPECT_EQ(boxes(), std::vector<std::string>{}) << "the program is closing: nothing to tell";
    } else {
        TForm2 form2;
        form2.SetCell(ColName, 1, "Ude");
        QTest::mouseClick(form2.Button1, Qt::LeftButton);
        // Gem reports the read-only file in one box.
        EXPECT_EQ(messageBox(), "Brevkig: Kontoerne blev ikke gemt: postdata.pdb er skrivebeskyttet.");
        EXPECT_EQ(dialogs::shown().size(), 1u);
        // The edits stay in the window even though the save did not happen.
        EXPECT_EQ(form2.Cell(ColName, 1), "Ude") << "the table stays in the window";
        EXPECT_EQ(form2.Cell(ColServer, 1), "127.0.0.20");
    }
    EXPECT_EQ(readFile(real), old);
    EXPECT_EQ(inode(real), before) << "not replaced by another file either";
    EXPECT_EQ(modeOf(real), 0444u);
    // A link must stay a link to the same place, and a plain file must not become one.
    EXPECT_EQ(linkText(c.file), c.throughLink ? real : "(not a link)");
    EXPECT_EQ(folder.files(), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(Files, ReadOnlyFiles,
                         ::testing::Values(ReadOnlyCase{"Settings", kSettingsFileName, false},
                                           ReadOnlyCase{"SettingsThroughALink", kSettingsFileName, true},
                                           ReadOnlyCase{"Accounts", kAccountFileName, false},
                                           ReadOnlyCase{"AccountsThroughALink", kAccountFileName, true}),
                         CaseName());

// No key for the passwords can be made: its folder would lie under a plain file. "Gem" keeps the
// table without its passwords and says so; with the table unwritable too, it says nothing was saved.
TEST_F(HostileFiles, GemWithoutAPasswordKeySavesTheTableWithoutPasswordsAndSaysSo)
{
    // A plain file named "blocker" means no folder can be made below it.
    writeFile("blocker", "a file where the config folder should be");
    const std::string config = folder.path().toStdString() + "/blocker/config";
    // The key path now runs through the plain file; the variable is restored when the test ends.
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    // An old row under another name shows that the save replaces the file.
    writeFile(kAccountFileName, "Gammel;127.0.0.9;ole;;J#");
    TForm2 form2;
    form2.SetCell(ColName, 1, "Hjem");
    form2.SetCell(ColServer, 1, "127.0.0.20");
    form2.SetCell(ColUser, 1, "ole");
    form2.SetCell(ColPassword, 1, "hemmeligt");
    form2.SetCell(ColInclude, 1, "J");
    form2.SetCell(ColName, 2, "Job");
    form2.SetCell(ColPassword, 2, "andet");

    QTest::mouseClick(form2.Button1, Qt::LeftButton);
    EXPECT_EQ(messageBox(), "Brevkig: Adgangskoderne blev ikke gemt: n\xF8glefilen " + config +
                                "/brevkig/key kunne ikke laves (stien g\xE5r gennem noget, der ikke er en "
                                "mappe). Resten af kontoerne er gemt.");
    // Row 1 keeps every cell but its password, and row 2 has only its name. Eight more empty rows
    // (3 to 10) follow, each ";;;;#", so ten rows are written in all.
    std::string expected = "Hjem;127.0.0.20;ole;;J#Job;;;;#";
    for (int row = 3; row <= 10; ++row)
        expected += ";;;;#";
    EXPECT_EQ(readFile(kAccountFileName), expected) << "the table, with every password cell empty";
    // Only the file loses the passwords; the cells keep them.
    EXPECT_EQ(form2.Cell(ColPassword, 1), "hemmeligt") << "the typed passwords stay for this run";
    EXPECT_EQ(form2.Cell(ColPassword, 2), "andet");

    // Now the table cannot be written either: the box says that nothing was saved.
    dialogs::clearShown();
    form2.SetCell(ColName, 1, "Ude");
    {
        // Under this limit the second save cannot be written. The box changes to the size error,
        // and the file keeps the first save.
        FileSizeLimit limit(2);
        ASSERT_TRUE(limit.set());
        QTest::mouseClick(form2.Button1, Qt::LeftButton);
    }
    EXPECT_EQ(messageBox(), "Brevkig: Kontoerne blev ikke gemt i postdata.pdb: filen bliver for stor.");
    EXPECT_EQ(dialogs::shown().size(), 1u);
    EXPECT_EQ(readFile(kAccountFileName), expected);
    EXPECT_EQ(form2.Cell(ColName, 1), "Ude");
    auto files = folder.files();
    std::sort(files.begin(), files.end());
    // Only the blocker and the account file; no temporary file is left.
    EXPECT_EQ(files, (std::vector<std::string>{"blocker", kAccountFileName}));
}

namespace
{
// The password key found cut short, as a crash of a program that wrote the key in place left it:
// met first at start-up (the account file holds a password sealed with the lost key) or at the first
// "Gem" (it holds none).
struct KeyCase
{
    const char* name;
    // When true, the account file holds a password sealed before the key is damaged, so loading it
    // meets the damaged key.
    bool startUpMeetsIt;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c)
{
    return out << c.name;
}

class DamagedKey : public HostileFiles, public ::testing::WithParamInterface<KeyCase>
{
protected:
    // A fresh folder stands in as XDG_CONFIG_HOME, so the key lives in this test alone.
    QTemporaryDir config;
};
} // namespace

TEST_P(DamagedKey, IsSetAsideAndMadeAnewAndTheFirstUseThatMeetsItSaysSo)
{
    ASSERT_TRUE(config.isValid());
    const ScopedEnv xdg("XDG_CONFIG_HOME", config.path().toStdString());
    // The path is read after the variable is set, so it lies under config.
    const std::string key = dataprotection::keyPath();
    const std::string told = "Brevkig: N\xF8glefilen " + key +
                             " var beskadiget og er lavet p\xE5 ny. Skriv adgangskoderne i Setup igen.";
    std::string password;
    if (GetParam().startUpMeetsIt) {
        // Sealed while the key is still whole; once the key is emptied below, the seal cannot be
        // opened again.
        const auto sealed = dataprotection::protect("gammel");
        ASSERT_TRUE(sealed);
        password = *sealed;
    }
    // Everything before the last '/' is the key's folder, which the key file needs.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(key.substr(0, key.rfind('/')))));
    writeFile(kAccountFileName, "Hjem;127.0.0.20;ole;" + password + ";J#");
    // An empty key file is the cut-short key.
    writeFile(key, "");

    // Building the window loads the accounts; only a sealed password there makes the load meet the
    // key.
    TForm2 form2;
    EXPECT_EQ(boxes(),
              GetParam().startUpMeetsIt ? std::vector<std::string>{told} : std::vector<std::string>{});
    EXPECT_EQ(form2.Cell(ColPassword, 1), "") << "what the old key sealed is lost";
    dialogs::clearShown();
    form2.SetCell(ColPassword, 1, "hemmeligt");
    QTest::mouseClick(form2.Button1, Qt::LeftButton); // "Gem"
    // With no sealed password at start, Gem is the first use of the key, so the damage box comes
    // before the keyring box.
    const std::vector<std::string> afterGem = GetParam().startUpMeetsIt
                                                  ? std::vector<std::string>{kNoKeyringBox}
                                                  : std::vector<std::string>{told, kNoKeyringBox};
    EXPECT_EQ(boxes(), afterGem);

    // The damaged key is kept under the set-aside name, still empty.
    EXPECT_EQ(readFile(keyfile::damagedPath(key)), "") << "the damaged key lies aside as it was";
    // The new key is 32 bytes.
    EXPECT_EQ(readFile(key).size(), 32u);
    Table saved;
    LoadAccounts(saved);
    EXPECT_EQ(saved.Cell(ColPassword, 1), "hemmeligt") << "sealed with the new key";
    dialogs::clearShown();
    // A second Gem meets a sound key and shows only the keyring box.
    QTest::mouseClick(form2.Button1, Qt::LeftButton);
    EXPECT_EQ(boxes(), std::vector<std::string>{kNoKeyringBox}) << "told once";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedKey,
                         ::testing::Values(KeyCase{"MetAtStartUp", true}, KeyCase{"MetAtTheFirstGem", false}),
                         CaseName());

namespace
{
// post.ini or postdata.pdb a link that another user put in the program's folder, which is shared as
// /tmp is (sticky and writable by all).
struct SharedCase
{
    const char* name;
    const char* file;
};

std::ostream& operator<<(std::ostream& out, const SharedCase& c)
{
    return out << c.name;
}

class SharedFolderLinks : public HostileFiles, public ::testing::WithParamInterface<SharedCase>
{
protected:
    QTemporaryDir managed;
};
} // namespace

TEST_P(SharedFolderLinks, AreNotFollowedAndOnlyGemSaysSo)
{
    const SharedCase& c = GetParam();
    ASSERT_TRUE(managed.isValid());
    const bool settings = std::string(c.file) == kSettingsFileName;
    const std::string target = managed.filePath(QString::fromLatin1(c.file)).toStdString();
    const std::string old = settings ? std::string("FF4\0", 4) : "Hjem;127.0.0.20;ole;;J#";
    writeFile(target, old);
    ASSERT_EQ(::symlink(target.c_str(), c.file), 0);
    // lchown changes the owner of the link itself, not of its target, to uid and gid 65534. Giving
    // a file to another user needs the right to change owners, and the assertion requires that.
    ASSERT_EQ(::lchown(c.file, 65534, 65534), 0); // nobody's link
    // The work folder becomes sticky and writable by all, with the link owned by another user.
    ASSERT_EQ(::chmod(folder.path().toLocal8Bit().constData(), 01777), 0);
    const ino_t before = inode(target);

    if (settings) {
        saveWithAChange(c.file);
        EXPECT_EQ(boxes(), std::vector<std::string>{}) << "the program is closing: nothing to tell";
    } else {
        TForm2 form2;
        form2.SetCell(ColName, 1, "Ude");
        QTest::mouseClick(form2.Button1, Qt::LeftButton);
        // Gem names the link in a shared folder as the reason, in one box.
        EXPECT_EQ(boxes(), std::vector<std::string>{"Brevkig: Kontoerne blev ikke gemt i postdata.pdb: et "
                                                    "symbolsk link i en delt mappe f\xF8lges ikke."});
        EXPECT_EQ(form2.Cell(ColName, 1), "Ude") << "the table stays in the window";
    }
    // Target content and inode stay the same: the link was not followed, for a write or for a
    // rename.
    EXPECT_EQ(readFile(target), old);
    EXPECT_EQ(inode(target), before) << "not replaced by another file either";
    // The link is left in place, still pointing at the same target.
    EXPECT_EQ(linkText(c.file), target);
    EXPECT_EQ(folder.files(), std::vector<std::string>{c.file}) << "no temporary file beside the link";
    EXPECT_EQ(QDir(managed.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file beside the target";
}

INSTANTIATE_TEST_SUITE_P(Files, SharedFolderLinks,
                         ::testing::Values(SharedCase{"Settings", kSettingsFileName},
                                           SharedCase{"Accounts", kAccountFileName}),
                         CaseName());
