/*
 * Checks LoadSettings, SaveSettings and formatSettings against a settings file named post.ini,
 * using a Controls object that records what a load applies and drives a timer the way the main
 * window does. The load tests are table-driven: each LoadCase writes its bytes (or none), loads
 * into fresh Controls, and compares the three settings, the timer state and interval derived from
 * them, and how many error boxes the dialogs recorder saw. The other tests check the exact bytes a
 * save writes, a save-then-load round trip over every index, and loads from a directory, a very
 * large file and an unreadable file.
 */
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "config/SettingsFile.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/Unprivileged.h"
#include "tests/support/common/WorkFolder.h"

namespace
{
// The controls as the main window has them at start, with the timer they drive.
struct Controls : SettingsControls
{
    // These start values are the state every row that applies nothing expects: both boxes clear,
    // no index, timer off, 20000 ms interval.
    bool check = false;
    bool open = false;
    int index = -1;
    bool timerOn = false;
    // Keeps 20000 until SetIntervalIndex receives an index from 0 to 6; an out-of-range index
    // leaves it alone, which is why DigitNamingNoItem still expects 20000.
    int intervalMs = 20000;

    bool CheckEnabled() const override { return check; }
    void SetCheckEnabled(bool on) override
    {
        // timerOn follows check only when the value changes, so setting false on fresh controls
        // leaves the timer off, while SingleT turns both on.
        if (on != check) {
            check = on;
            timerOn = on;
        }
    }
    bool OpenOnNewMail() const override { return open; }
    void SetOpenOnNewMail(bool on) override { open = on; }
    int IntervalIndex() const override { return index; }
    void SetIntervalIndex(int i) override
    {
        // Index i gives seconds[i] * 1000 ms: index 4 gives 60 * 1000 = 60000, as in BothTicked60,
        // and index 6 gives 300000, as in TwelveBytes.
        static const int seconds[] = {5, 10, 15, 30, 60, 120, 300};
        // Anything outside 0..6 becomes -1 and skips the interval update, so seconds is only read
        // at one of its seven entries.
        index = (i >= 0 && i <= 6) ? i : -1;
        if (index >= 0)
            intervalMs = seconds[index] * 1000;
    }
};

// One row of the load table: the case name, the file bytes, then the expected check, open, index,
// timer state, interval in ms and number of error boxes.
struct LoadCase
{
    const char* name;
    std::string bytes; // "<none>" for no file
    bool check, open;
    int index;
    bool timerOn;
    int intervalMs;
    size_t boxes;
};

class SettingsLoad : public InWorkFolder, public ::testing::WithParamInterface<LoadCase>
{
};
} // namespace

TEST_P(SettingsLoad, AppliesTheBytesPresent)
{
    const LoadCase& c = GetParam();
    if (c.bytes != "<none>")
        writeFile("post.ini", c.bytes);
    // Resets the dialog recorder so the box count below reflects only this load.
    dialogs::clearShown();
    Controls controls;
    LoadSettings(controls);
    EXPECT_EQ(controls.check, c.check);
    EXPECT_EQ(controls.open, c.open);
    EXPECT_EQ(controls.index, c.index);
    EXPECT_EQ(controls.timerOn, c.timerOn);
    EXPECT_EQ(controls.intervalMs, c.intervalMs);
    // An ASSERT here, so shown()[0] is only read when a box was really recorded.
    ASSERT_EQ(dialogs::shown().size(), c.boxes);
    if (c.boxes) {
        const DialogRecord& box = dialogs::shown()[0];
        EXPECT_EQ(box.caption, "File Error");
        EXPECT_EQ(box.text, "Can't perform one of the following file operations: Open, Seek, Read, Close.");
        // Only the low four bits of the flags hold the button set, so the mask compares the
        // buttons and ignores icon and other flag bits.
        EXPECT_EQ(box.flags & 0xF, MB_OKCANCEL);
    }
    // Fails only in the no-file case, and only if the load created post.ini.
    EXPECT_FALSE(fileExists("post.ini") && c.bytes == "<none>") << "a load creates no file";
}

// Reading the rows: byte 0 as 'T' ticks the check and byte 1 as 'T' ticks open; any other byte,
// lower case included, leaves it clear. Byte 2 gives the index: a digit 0 to 6 chooses an
// interval, '8' sets no index and shows no box, "-1" means nothing chosen, and a non-digit such as
// 'x' or '+' shows one box. Bytes past the fourth change nothing, as TwelveBytes shows.
INSTANTIATE_TEST_SUITE_P(
    Bytes, SettingsLoad,
    ::testing::Values(LoadCase{"NoFile", "<none>", false, false, -1, false, 20000, 0},
                      LoadCase{"Empty", "", false, false, -1, false, 20000, 0},
                      LoadCase{"BothTicked60", std::string("TT4\0", 4), true, true, 4, true, 60000, 0},
                      LoadCase{"NothingChosen", "FF-1", false, false, -1, false, 20000, 0},
                      LoadCase{"SingleT", "T", true, false, -1, true, 20000, 0},
                      LoadCase{"LowerCaseCountsAsClear", "tt", false, false, -1, false, 20000, 0},
                      LoadCase{"DigitNamingNoItem", "TT8", true, true, -1, true, 20000, 0},
                      LoadCase{"NotADigit", "TTx", true, true, -1, true, 20000, 1},
                      LoadCase{"TwelveBytes", std::string("FT6\0garbage!", 12), false, true, 6, false, 300000,
                               0},
                      LoadCase{"PlusIsNoDigit", "FF+1", false, false, -1, false, 20000, 1}),
    CaseName());

class SettingsFile : public InWorkFolder
{
};

// formatSettings writes 'T' or 'F' for each flag, then either a digit and a NUL byte or "-1", four
// bytes in each case shown.
TEST_F(SettingsFile, SaveWritesExactlyFourBytes)
{
    EXPECT_EQ(formatSettings(true, true, 4), std::string("TT4\0", 4));
    EXPECT_EQ(formatSettings(false, false, -1), "FF-1");
    EXPECT_EQ(formatSettings(false, true, 0), std::string("FT0\0", 4));

    // The 5000-byte file comes first, so the exact comparison below proves the save truncates
    // rather than overwriting only the first bytes.
    writeFile("post.ini", std::string(5000, 'x'));
    Controls controls;
    controls.check = true;
    controls.index = 6;
    SaveSettings(controls);
    // Check ticked, open left at its default false, index 6: "TF6" plus NUL.
    EXPECT_EQ(readFile("post.ini"), std::string("TF6\0", 4));
}

TEST_F(SettingsFile, SaveAndLoadRoundTrip)
{
    // Covers "no index" and all seven indices; the modulo tests mix the flags, e.g. -1 gives
    // false/false (since -1 % 2 is -1), 0 gives true/true and 3 gives false/true.
    for (int index = -1; index <= 6; ++index) {
        Controls saved;
        saved.check = index % 2 == 0;
        saved.open = index % 3 == 0;
        saved.index = index;
        SaveSettings(saved);
        Controls loaded;
        LoadSettings(loaded);
        EXPECT_EQ(loaded.check, saved.check) << index;
        EXPECT_EQ(loaded.open, saved.open) << index;
        EXPECT_EQ(loaded.index, saved.index) << index;
    }
}

TEST_F(SettingsFile, UnusableFilesLeaveTheStartStateAndNothingIsLost)
{
    dialogs::clearShown();
    // A directory in the file's place: nothing applied, nothing shown, and a save cannot replace it.
    ASSERT_EQ(::mkdir("post.ini", 0700), 0);
    Controls controls;
    LoadSettings(controls);
    EXPECT_FALSE(controls.check);
    SaveSettings(controls);
    EXPECT_TRUE(QFileInfo(QStringLiteral("post.ini")).isDir());
    ::rmdir("post.ini");

    // 10 MB of garbage: only bytes 0 to 2 count ("\x01" is no digit: one box).
    writeFile("post.ini", "TT\x01" + std::string(10 * 1024 * 1024, '\x01'));
    // Reuses the same controls, whose check is still false from the directory case, so the tick is
    // applied by this load.
    LoadSettings(controls);
    EXPECT_TRUE(controls.check);
    EXPECT_TRUE(controls.open);
    // The total is one even though the directory load came first, which shows that the directory
    // load showed no box.
    EXPECT_EQ(dialogs::shown().size(), 1u);

    // Unreadable: the load runs as an unprivileged user, for whom permissions bind (root reads anything).
    // The same load of the file while it is readable shows that the user reaches the folder.
    ASSERT_EQ(::chmod(folder.path().toLocal8Bit().constData(), 0755), 0);
    writeFile("post.ini", "TT0");
    ASSERT_EQ(::chmod("post.ini", 0644), 0);
    // Fresh Controls each time, so the result depends only on that one load of "TT0".
    const auto loadsTheTick = [] {
        Controls fresh;
        LoadSettings(fresh);
        return fresh.check;
    };
    EXPECT_EQ(asUnprivilegedUser(loadsTheTick), std::optional<bool>(true)) << "readable";
    // Mode 0 binds for a non-root user: the lambda still runs and returns false, so the optional
    // holds false rather than being empty.
    ASSERT_EQ(::chmod("post.ini", 0), 0);
    EXPECT_EQ(asUnprivilegedUser(loadsTheTick), std::optional<bool>(false)) << "unreadable";
    ::chmod("post.ini", 0644);
}
