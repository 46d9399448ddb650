// The Windows-style file calls: failures as -1, and the atomic replace that saves use, also where the
// name is a symbolic link, a read-only file or a file with a mode of its own: the file the user means
// is the one replaced, and nothing else changes. A link that another user put in a shared folder
// leads nowhere, as the kernel's fs.protected_symlinks rule has it.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include "platform/core/Files.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/FileSizeLimit.h"
#include "tests/support/common/Unprivileged.h"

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

namespace
{
// A folder with the saved name "f" and a second folder "managed", as a case lays them out.
struct Layout
{
    std::string dir;
    std::string path(const std::string& relative) const { return dir + "/" + relative; }
    void file(const std::string& relative, const std::string& bytes, mode_t mode) const
    {
        const int fd = FileCreate(path(relative));
        ASSERT_GE(fd, 0);
        ASSERT_EQ(FileWrite(fd, bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()));
        FileClose(fd);
        ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0);
    }
    void link(const std::string& relative, const std::string& to) const
    {
        ASSERT_EQ(::symlink(to.c_str(), path(relative).c_str()), 0);
    }
};

std::string contents(const std::string& path)
{
    const int fd = FileOpen(path, fmOpenRead);
    std::string bytes(64, '\0');
    const int n = FileRead(fd, bytes.data(), static_cast<int>(bytes.size()));
    FileClose(fd);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n < 0 ? "(unreadable)" : bytes;
}

std::string linkText(const std::string& path)
{
    char buffer[512];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "(not a link)" : std::string(buffer, static_cast<size_t>(n));
}

// Every entry of the two folders ("managed/..." for the second), and what each regular file holds.
std::vector<std::string> snapshot(const std::string& dir)
{
    std::vector<std::string> all;
    for (const std::string& folder : {std::string(), std::string("managed/")}) {
        for (const QString& name :
             QDir(QString::fromStdString(dir + "/" + folder))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDir::Name)) {
            const std::string path = folder + name.toStdString();
            struct stat st
            {
            };
            ::lstat((dir + "/" + path).c_str(), &st);
            all.push_back(path + (S_ISREG(st.st_mode) ? " = " + contents(dir + "/" + path) : ""));
        }
    }
    return all;
}

struct SaveCase
{
    const char* name;
    std::function<void(const Layout&)> before;
    unsigned modeLimit;
    FileSave::Outcome outcome;
    int error;                  // when Failed
    std::string written;        // the file that holds "new" afterwards, or ""
    unsigned mode;              // its mode
    bool byAnotherUser = false; // saved by an unprivileged user (nobody) instead of root
};

std::ostream& operator<<(std::ostream& out, const SaveCase& c)
{
    return out << c.name;
}

class SaveFile : public ::testing::TestWithParam<SaveCase>
{
};

void oldFile(const Layout& at, mode_t mode)
{
    at.file("f", "old", mode);
}

void linkToOld(const Layout& at, mode_t mode)
{
    at.file("managed/f", "old", mode);
    at.link("f", "managed/f");
}

void absoluteChain(const Layout& at)
{
    at.file("managed/f", "old", 0600);
    at.link("managed/g", "f"); // relative to its own folder
    at.link("f", at.path("managed/g"));
}

void loop(const Layout& at)
{
    at.link("f", "managed/g");
    at.link("managed/g", "../f");
}

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534; // the unprivileged user of the cases saved by another user
constexpr uid_t kThirdUser = 4242;

void own(const std::string& path, uid_t owner)
{
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
}

// The saved name's folder with the given mode and owner (01777 is a shared folder such as /tmp), and
// "f" in it a link to "managed/f", owned by linkOwner. managed/f and its folder belong to targetOwner,
// who may then write them.
void linkInFolder(const Layout& at, mode_t folderMode, uid_t folderOwner, uid_t linkOwner, uid_t targetOwner)
{
    linkToOld(at, 0600);
    own(at.path("f"), linkOwner);
    own(at.path("managed"), targetOwner);
    own(at.path("managed/f"), targetOwner);
    own(at.dir, folderOwner);
    ASSERT_EQ(::chmod(at.dir.c_str(), folderMode), 0);
}

// The first link is root's in a folder of root's; the one it leads to lies in a shared folder.
void sharedFurtherOn(const Layout& at, uid_t secondLinkOwner)
{
    at.file("managed/f", "old", 0600);
    at.link("managed/g", "f");
    at.link("f", "managed/g");
    own(at.path("managed/g"), secondLinkOwner);
    ASSERT_EQ(::chmod(at.path("managed").c_str(), 01777), 0);
}

// Whether the kernel guards links in shared folders itself (fs.protected_symlinks); where it does, it
// must give the same answer as the save.
bool kernelGuardsLinks()
{
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int on = 0;
    return setting >> on && on != 0;
}

// What a save did, and whether the kernel refused the same user the same link just before (nothing
// where the kernel follows every link).
struct Saved
{
    FileSave save;
    std::optional<bool> kernelRefused;
};

Saved saveAndAskTheKernel(const Layout& at, unsigned modeLimit)
{
    Saved saved;
    if (kernelGuardsLinks()) {
        // O_PATH needs no right to the file itself: only the way to it counts.
        const int fd = ::open(at.path("f").c_str(), O_PATH | O_CLOEXEC);
        saved.kernelRefused = fd < 0 && errno == EACCES;
        if (fd >= 0)
            ::close(fd);
    }
    saved.save = replaceFileAtomically(at.path("f"), "new", 0640, modeLimit);
    return saved;
}

bool asExpected(const Saved& saved, const SaveCase& c)
{
    return saved.save.outcome == c.outcome &&
           saved.save.error == (c.outcome == FileSave::Failed ? c.error : 0) &&
           (!saved.kernelRefused || *saved.kernelRefused == (c.outcome == FileSave::SharedFolderLink));
}
} // namespace

TEST_P(SaveFile, ReplacesTheFileMeantAndLeavesTheRestAsItWas)
{
    const SaveCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Layout at{dir.path().toStdString()};
    ASSERT_EQ(::mkdir(at.path("managed").c_str(), 0755), 0);
    c.before(at);
    if (HasFatalFailure())
        return;
    const std::string link = linkText(at.path("f"));
    std::vector<std::string> expected = snapshot(at.dir);
    if (!c.written.empty()) {
        const auto old = std::find(expected.begin(), expected.end(), c.written + " = old");
        if (old != expected.end())
            expected.erase(old);
        expected.push_back(c.written + " = new");
        std::sort(expected.begin(), expected.end());
    }

    if (c.byAnotherUser) {
        // The child reports through its result alone; what it wrote is judged here.
        EXPECT_EQ(asUnprivilegedUser([&] { return asExpected(saveAndAskTheKernel(at, c.modeLimit), c); }),
                  std::optional<bool>(true));
    } else {
        const Saved saved = saveAndAskTheKernel(at, c.modeLimit);
        EXPECT_EQ(saved.save.outcome, c.outcome);
        EXPECT_EQ(saved.save.error, c.outcome == FileSave::Failed ? c.error : 0);
        if (saved.kernelRefused) {
            EXPECT_EQ(*saved.kernelRefused, c.outcome == FileSave::SharedFolderLink) << "the kernel's rule";
        }
    }
    std::vector<std::string> after = snapshot(at.dir);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected) << "only the file meant is written, and no temporary file is left";
    EXPECT_EQ(linkText(at.path("f")), link) << "a link stays the link it was";
    if (!c.written.empty()) {
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(at.path(c.written).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

using namespace std::placeholders;
INSTANTIATE_TEST_SUITE_P(
    Saves, SaveFile,
    ::testing::Values(
        SaveCase{"NewFileGetsTheNewMode", [](const Layout&) {}, 0777, FileSave::Written, 0, "f", 0640},
        SaveCase{"ExistingFileKeepsItsMode", std::bind(oldFile, _1, 0604), 0777, FileSave::Written, 0, "f",
                 0604},
        SaveCase{"ExistingFileLosesBitsBeyondTheLimit", std::bind(oldFile, _1, 0664), 0600, FileSave::Written,
                 0, "f", 0600},
        SaveCase{"RelativeLinkWritesItsTarget", std::bind(linkToOld, _1, 0640), 0777, FileSave::Written, 0,
                 "managed/f", 0640},
        SaveCase{"LinkTargetLosesBitsBeyondTheLimit", std::bind(linkToOld, _1, 0644), 0600, FileSave::Written,
                 0, "managed/f", 0600},
        SaveCase{"ChainOfLinksWithAnAbsoluteOne", absoluteChain, 0777, FileSave::Written, 0, "managed/f",
                 0600},
        SaveCase{"DanglingLinkGetsItsTargetMade", [](const Layout& at) { at.link("f", "managed/new"); }, 0777,
                 FileSave::Written, 0, "managed/new", 0640},
        SaveCase{"ReadOnlyFileIsLeftAlone", std::bind(oldFile, _1, 0444), 0777, FileSave::ReadOnly, 0, "", 0},
        SaveCase{"OwnerReadOnlyIsReadOnlyEvenWhenOthersMayWrite", std::bind(oldFile, _1, 0466), 0777,
                 FileSave::ReadOnly, 0, "", 0},
        SaveCase{"LinkToAReadOnlyFileLeavesIt", std::bind(linkToOld, _1, 0400), 0777, FileSave::ReadOnly, 0,
                 "", 0},
        SaveCase{"LinksInALoopFail", loop, 0777, FileSave::Failed, ELOOP, "", 0},
        SaveCase{"DanglingLinkIntoAMissingFolderFails", [](const Layout& at) { at.link("f", "gone/f"); },
                 0777, FileSave::Failed, ENOENT, "", 0},
        SaveCase{"AnotherUsersLinkInASharedFolderIsNotFollowed",
                 std::bind(linkInFolder, _1, 01777, kRoot, kNobody, kRoot), 0777, FileSave::SharedFolderLink,
                 0, "", 0},
        SaveCase{"OwnLinkInASharedFolderIsFollowed", std::bind(linkInFolder, _1, 01777, kRoot, kRoot, kRoot),
                 0777, FileSave::Written, 0, "managed/f", 0600},
        SaveCase{"FolderOwnersLinkInASharedFolderIsFollowed",
                 std::bind(linkInFolder, _1, 01777, kNobody, kNobody, kRoot), 0777, FileSave::Written, 0,
                 "managed/f", 0600},
        SaveCase{"AnotherUsersLinkInAStickyFolderOthersCannotWriteIsFollowed",
                 std::bind(linkInFolder, _1, 01755, kRoot, kNobody, kRoot), 0777, FileSave::Written, 0,
                 "managed/f", 0600},
        SaveCase{"AnotherUsersLinkInAFolderAllMayWriteWithoutTheStickyBitIsFollowed",
                 std::bind(linkInFolder, _1, 0777, kRoot, kNobody, kRoot), 0777, FileSave::Written, 0,
                 "managed/f", 0600},
        SaveCase{"AnotherUsersLinkFurtherOnInASharedFolderIsNotFollowed",
                 std::bind(sharedFurtherOn, _1, kNobody), 0777, FileSave::SharedFolderLink, 0, "", 0},
        SaveCase{"UsersOwnLinkInRootsSharedFolderIsFollowed",
                 std::bind(linkInFolder, _1, 01777, kRoot, kNobody, kNobody), 0777, FileSave::Written, 0,
                 "managed/f", 0600, true},
        SaveCase{"RootsLinkInRootsSharedFolderIsFollowedForAnotherUser",
                 std::bind(linkInFolder, _1, 01777, kRoot, kRoot, kNobody), 0777, FileSave::Written, 0,
                 "managed/f", 0600, true},
        SaveCase{"AThirdUsersLinkInRootsSharedFolderIsNotFollowedForAnotherUser",
                 std::bind(linkInFolder, _1, 01777, kRoot, kThirdUser, kNobody), 0777,
                 FileSave::SharedFolderLink, 0, "", 0, true}),
    CaseName());
