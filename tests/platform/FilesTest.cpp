// The Windows-style file calls: failures as -1, and the atomic replace that saves use.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/Files.h"
#include "tests/support/FileSizeLimit.h"

TEST(Files, FailuresGiveMinusOneAndNeverRaise)
{
    QTemporaryDir dir;
    const std::string missing = dir.filePath(QStringLiteral("none")).toStdString();
    EXPECT_EQ(FileOpen(missing, fmOpenRead), -1);
    EXPECT_EQ(FileSeek(-1, 0, SEEK_FROM_END), -1);
    char b[4];
    EXPECT_EQ(FileRead(-1, b, 4), -1);
    EXPECT_EQ(FileWrite(-1, b, 4), -1);
    FileClose(-1);
    EXPECT_EQ(FileOpen(dir.path().toStdString(), fmOpenRead), -1) << "a directory is not a readable file";
    EXPECT_EQ(FileCreate(dir.filePath(QStringLiteral("no/such/dir")).toStdString()), -1);
}

TEST(Files, AtomicReplaceKeepsOldFileOnFailureAndSetsMode)
{
    QTemporaryDir dir;
    const std::string name = dir.filePath(QStringLiteral("f")).toStdString();
    ASSERT_TRUE(replaceFileAtomically(name, "first", 0600));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto contents = [&] {
        char buf[64] = {};
        const int fd = FileOpen(name, fmOpenRead);
        const int n = FileRead(fd, buf, sizeof buf);
        FileClose(fd);
        return std::string(buf, n > 0 ? n : 0);
    };
    // A save of the same file that cannot finish (here: no file may grow past 8 bytes) fails and leaves
    // the old file whole, with no half-written file beside it.
    {
        FileSizeLimit limit(8);
        ASSERT_TRUE(limit.set());
        EXPECT_FALSE(replaceFileAtomically(name, "far more than eight bytes", 0600));
    }
    EXPECT_EQ(contents(), "first");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f")});
    // Nor can a save whose name is taken by a directory replace it.
    const std::string blocked = dir.filePath(QStringLiteral("d")).toStdString();
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    EXPECT_FALSE(replaceFileAtomically(blocked, "x", 0600));
    ASSERT_TRUE(replaceFileAtomically(name, "second", 0600));
    EXPECT_EQ(contents(), "second");
}
