// Where the files live: the current folder, a folder given with --folder, or the user's folder.
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>

#include <QDir>

#include "app/DataFolder.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/WorkFolder.h"

namespace
{
// The working folder as a std::string, read through Qt so it compares directly with the paths the
// tests expect.
std::string current()
{
    return QDir::currentPath().toStdString();
}

// Keeps the permission bits with setuid, setgid and sticky (07777) and drops the file-type bits.
// It gives 0 when stat fails, so a folder that was never made never matches 0700.
unsigned mode(const std::string& path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class EnterFolder : public InWorkFolder
{
protected:
    // Path of the fixture's own folder, which the tests use as a root for the folders they make.
    std::string work() const { return folder.path().toStdString(); }
};

TEST_F(EnterFolder, NoOptionStaysInTheFolderItWasStartedIn)
{
    const std::string before = current();
    // A default CommandLine asks for the current folder: no error, and the working folder is left
    // alone.
    EXPECT_EQ(enterDataFolder(CommandLine{}), "");
    EXPECT_EQ(current(), before);
}

// XDG_CONFIG_HOME points two levels into folders that do not exist yet. Entering the user folder
// must make new, new/conf and new/conf/brevkig, each with mode 0700, and end inside the last one.
TEST_F(EnterFolder, TheUserFolderIsMadePrivateWithItsMissingParents)
{
    const std::string config = work() + "/new/conf";
    const ScopedVariable xdg("XDG_CONFIG_HOME", config);
    CommandLine line;
    line.folder = CommandLine::Folder::User;
    {
        const WorkFolder elsewhere;
        EXPECT_EQ(enterDataFolder(line), "");
        EXPECT_EQ(current(), config + "/brevkig");
    }
    for (const std::string& made : {work() + "/new", config, config + "/brevkig"})
        EXPECT_EQ(mode(made), 0700u) << made;
}

TEST_F(EnterFolder, AUserFolderThatExistsKeepsItsMode)
{
    // mkdir's mode is cut by the umask, so chmod sets 0755 for sure before the test checks it is
    // kept.
    ASSERT_EQ(::mkdir((work() + "/brevkig").c_str(), 0755), 0);
    ::chmod((work() + "/brevkig").c_str(), 0755);
    const ScopedVariable xdg("XDG_CONFIG_HOME", work());
    CommandLine line;
    line.folder = CommandLine::Folder::User;
    const WorkFolder elsewhere;
    EXPECT_EQ(enterDataFolder(line), "");
    EXPECT_EQ(current(), work() + "/brevkig");
    EXPECT_EQ(mode(work() + "/brevkig"), 0755u);
}

// With both variables absent the error names both, and the working folder does not change.
TEST_F(EnterFolder, WithoutAnyHomeTheUserFolderIsAnError)
{
    const ScopedVariable xdg("XDG_CONFIG_HOME", std::nullopt);
    const ScopedVariable home("HOME", std::nullopt);
    CommandLine line;
    line.folder = CommandLine::Folder::User;
    const std::string before = current();
    EXPECT_EQ(enterDataFolder(line),
              "cannot find the user's folder: neither XDG_CONFIG_HOME nor HOME is set");
    EXPECT_EQ(current(), before);
}

// An existing given folder is entered as is. A missing one gives the system's error text after its
// path, the working folder stays, and the folder is not made.
TEST_F(EnterFolder, AGivenFolderIsEnteredButNeverMade)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("post")));
    CommandLine line;
    line.folder = CommandLine::Folder::Given;
    {
        const WorkFolder elsewhere;
        line.folderPath = work() + "/post";
        EXPECT_EQ(enterDataFolder(line), "");
        EXPECT_EQ(current(), work() + "/post");
    }
    const WorkFolder elsewhere;
    const std::string before = current();
    line.folderPath = work() + "/missing";
    EXPECT_EQ(enterDataFolder(line),
              "cannot use the folder " + line.folderPath + ": No such file or directory");
    EXPECT_EQ(current(), before);
    EXPECT_FALSE(QDir(folder.path() + QStringLiteral("/missing")).exists());
}
} // namespace
