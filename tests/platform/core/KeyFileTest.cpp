// The key file: made whole or not at all, a damaged one set aside and made anew, and programs that make
// or mend the key at the same moment ending with one key that all of them use.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include "platform/core/KeyFile.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/TestFiles.h"

namespace
{
constexpr std::size_t kKeyBytes = 32;

class KeyFolder
{
public:
    bool valid() const { return m_dir.isValid(); }
    std::string path(const char* name = "key") const
    {
        return m_dir.filePath(QString::fromLatin1(name)).toStdString();
    }
    std::string folder() const { return m_dir.path().toStdString(); }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const QString& name :
             QDir(m_dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            names.push_back(name.toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    QTemporaryDir m_dir;
};

std::string bytes(const unsigned char* key)
{
    return std::string(reinterpret_cast<const char*>(key), kKeyBytes);
}

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t typeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What lies at the key's place before the load, and what the load must make of it.
struct KeyCase
{
    const char* name;
    std::function<void(const std::string& key)> before;
    bool create;
    bool loaded;
    bool remade;
    int error;
    std::vector<std::string> entries; // the folder afterwards
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c)
{
    return out << c.name;
}

class KeyLoad : public ::testing::TestWithParam<KeyCase>
{
};

void nothing(const std::string&)
{
}

std::function<void(const std::string&)> holding(const std::string& content)
{
    return [content](const std::string& key) { writeFile(key, content); };
}

const std::string kWhole(kKeyBytes, 'k');
} // namespace

TEST_P(KeyLoad, MakesUsesOrMendsTheKeyAndLeavesNoTemporaryFile)
{
    const KeyCase& c = GetParam();
    KeyFolder dir;
    ASSERT_TRUE(dir.valid());
    const std::string key = dir.path();
    c.before(key);
    const std::string old = S_ISREG(typeOf(key)) ? readFile(key) : "";

    unsigned char buffer[kKeyBytes] = {};
    const keyfile::Load load = keyfile::load(key, buffer, kKeyBytes, c.create);
    EXPECT_EQ(load.loaded, c.loaded);
    EXPECT_EQ(load.remade, c.remade);
    EXPECT_EQ(load.error, c.error);
    EXPECT_EQ(dir.entries(), c.entries);
    if (c.remade) {
        EXPECT_EQ(readFile(keyfile::damagedPath(key)), old) << "the damaged key is kept aside as it was";
    }
    if (!c.loaded)
        return;
    EXPECT_EQ(readFile(key), bytes(buffer)) << "the key used is the key on disk";
    if (old.size() == kKeyBytes) {
        EXPECT_EQ(bytes(buffer), old) << "a whole key is never replaced";
    } else {
        EXPECT_EQ(modeOf(key), 0600u) << "a new key is readable by its owner alone";
    }

    // The next use finds the key whole: the same key, and nothing to report.
    unsigned char again[kKeyBytes] = {};
    const keyfile::Load next = keyfile::load(key, again, kKeyBytes, c.create);
    EXPECT_TRUE(next.loaded);
    EXPECT_FALSE(next.remade);
    EXPECT_EQ(bytes(again), bytes(buffer));
    EXPECT_EQ(dir.entries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyLoad,
    ::testing::Values(
        KeyCase{"MissingIsMade", nothing, true, true, false, 0, {"key"}},
        KeyCase{"MissingStaysMissingWhenOnlyOpening", nothing, false, false, false, ENOENT, {}},
        KeyCase{"WholeIsUsed", holding(kWhole), true, true, false, 0, {"key"}},
        KeyCase{"EmptyIsSetAsideAndMadeAnew", holding(""), true, true, true, 0, {"key", "key.damaged"}},
        KeyCase{"EmptyIsMadeAnewWhenOnlyOpening", holding(""), false, true, true, 0, {"key", "key.damaged"}},
        KeyCase{"ShortByOneByteIsSetAside",
                holding(std::string(kKeyBytes - 1, 'k')),
                true,
                true,
                true,
                0,
                {"key", "key.damaged"}},
        KeyCase{"AnEarlierDamagedKeyMakesWayForTheNewOne",
                [](const std::string& key) {
                    writeFile(keyfile::damagedPath(key), "older");
                    writeFile(key, "new");
                },
                true,
                true,
                true,
                0,
                {"key", "key.damaged"}},
        KeyCase{"AFolderInItsPlaceIsNoDamagedKey",
                [](const std::string& key) { ASSERT_EQ(::mkdir(key.c_str(), 0700), 0); },
                true,
                false,
                false,
                EISDIR,
                {"key"}}),
    CaseName());

namespace
{
// Another program's key, linked into place in the moment between this one writing its key and
// linking it; where it starts from.
struct RaceCase
{
    const char* name;
    std::function<void(const std::string& key)> before;
    bool remade;
};

std::ostream& operator<<(std::ostream& out, const RaceCase& c)
{
    return out << c.name;
}

class KeyRace : public ::testing::TestWithParam<RaceCase>
{
};
} // namespace

TEST_P(KeyRace, TheFirstKeyLinkedWinsAndTheOtherProgramUsesIt)
{
    KeyFolder dir;
    ASSERT_TRUE(dir.valid());
    const std::string key = dir.path();
    GetParam().before(key);
    const std::string winner(kKeyBytes, 'w');
    const auto previous = keyfile::setBeforeLink([&] {
        const std::string theirs = dir.path("theirs");
        writeFile(theirs, winner);
        ASSERT_EQ(::link(theirs.c_str(), key.c_str()), 0);
        ::unlink(theirs.c_str());
    });

    unsigned char buffer[kKeyBytes] = {};
    const keyfile::Load load = keyfile::load(key, buffer, kKeyBytes, true);
    keyfile::setBeforeLink(previous);
    EXPECT_TRUE(load.loaded);
    EXPECT_EQ(load.remade, GetParam().remade);
    EXPECT_EQ(bytes(buffer), winner) << "what this program seals, the other one can open";
    EXPECT_EQ(readFile(key), winner) << "the key linked first is never replaced";
    std::vector<std::string> expected{"key"};
    if (GetParam().remade)
        expected.push_back("key.damaged");
    EXPECT_EQ(dir.entries(), expected) << "the key that lost leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyRace,
                         ::testing::Values(RaceCase{"MakingAMissingKey", nothing, false},
                                           RaceCase{"MendingADamagedKey", holding(""), true}),
                         CaseName());

namespace
{
// Whether the process waits for a lock that another holds.
bool waitsForLock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    const std::string who = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(who) != std::string::npos)
            return true;
    return false;
}
} // namespace

// Two programs read the key at once and both find it damaged. The first mends it; the second must then
// use the key the first made, not set that one aside as well (the first program's passwords would be
// lost). Here the test is the first program, in the middle of its mending while the second comes.
TEST(KeyMend, TheSecondProgramToMeetADamagedKeyUsesTheKeyTheFirstMade)
{
    KeyFolder dir;
    ASSERT_TRUE(dir.valid());
    const std::string key = dir.path();
    writeFile(key, "short");
    const std::string first(kKeyBytes, 'f');

    const int folder = ::open(dir.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
        // Only the first program's own descriptor may hold the lock.
        ::close(folder);
        unsigned char buffer[kKeyBytes] = {};
        const keyfile::Load load = keyfile::load(key, buffer, kKeyBytes, true);
        ::_exit(load.loaded && load.remade && bytes(buffer) == first ? 0 : 1);
    }
    const bool waited = eventually([&] { return waitsForLock(second); });
    // The first program's mending, done while the second waits its turn.
    const bool mended = ::rename(key.c_str(), keyfile::damagedPath(key).c_str()) == 0;
    writeFile(key, first);
    ::flock(folder, LOCK_UN);
    ::close(folder);

    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(waited) << "the second program went on while the first was mending";
    ASSERT_TRUE(mended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second program used another key";
    EXPECT_EQ(readFile(key), first);
    EXPECT_EQ(readFile(keyfile::damagedPath(key)), "short");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"key", "key.damaged"}));
}
