// The listings kept on disk between runs: where the file lies, what it holds, and that a file which
// cannot be trusted or written costs no more than a refetch.
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include <QTemporaryDir>

#include "check/ListingsFile.h"
#include "check/ListingsFormat.h"
#include "check/ListingsStore.h"
#include "check/MailboxWalk.h"
#include "platform/core/FolderHash.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/Unprivileged.h"

namespace
{
const AccountKey kHome{"127.0.0.120", 110, "ole"};
const AccountKey kWork{"pop3s://127.0.0.121:995", 110, "ole@firma"};

ListedMessage message(int number, const std::string& uid, const std::string& subject, int bytes = 300)
{
    ListedMessage m;
    m.identity.account = std::make_shared<const MailAccount>(MailAccount{"ignored", "ignored", "hemmelig"});
    m.identity.number = number;
    m.identity.uid = uid;
    m.identity.messageId = messageIdDigest(" <" + subject + "@x>");
    m.identity.headers = headerDigest(" =?utf-8?q?S=C3=B8ren?= <s@x>", " " + subject);
    m.identity.bytes = bytes;
    m.fromText = " S\xC3\xB8ren <s@x>";
    m.subjectText = " " + subject;
    return m;
}

AccountListing listing(const std::vector<ListedMessage>& messages)
{
    AccountListing made;
    for (const ListedMessage& m : messages)
        made.add(m);
    return made;
}

ListingRecord twoAccounts()
{
    ListingRecord record;
    record.keep(kHome, listing({message(1, "u1", "En", 1200), message(2, "", "Uden id"),
                                message(3,
                                        std::string("u\0"
                                                    "3",
                                                    3),
                                        "Tre\r\n\xFF", 7)}));
    record.keep(kWork, listing({}));
    return record;
}

// A file of the format, sealed with its checksum, around a body made by hand.
std::string sealed(const std::string& body, std::uint32_t version = kListingsVersion)
{
    const auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.data()), body.size()));
    const auto length = static_cast<std::uint64_t>(body.size());
    return "BRVKLIST" + u32(version) + u32(crc) + u32(static_cast<std::uint32_t>(length)) +
           u32(static_cast<std::uint32_t>(length >> 32)) + body;
}

std::string u32(std::uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

std::string text(const std::string& t)
{
    return u32(static_cast<std::uint32_t>(t.size())) + t;
}

// One account with `count` messages claimed and `written` of them present.
std::string accountBody(std::uint32_t count, std::uint32_t written)
{
    std::string body = text("h") + u32(110) + text("u") + u32(count);
    for (std::uint32_t i = 0; i < written; ++i)
        body += u32(i + 1) + u32(10) + text("id" + std::to_string(i)) + std::string(64, 'd') + text("") +
                text("");
    return body;
}

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A cache folder of the test's own in XDG_CACHE_HOME, and a data folder.
class ListingsFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cache.isValid());
        ASSERT_TRUE(data.isValid());
    }

    std::string cacheHome() const { return cache.path().toStdString() + "/home"; }
    std::string dataFolder() const { return data.path().toStdString(); }

    QTemporaryDir cache;
    QTemporaryDir data;
    ScopedVariable xdg{"XDG_CACHE_HOME", cache.path().toStdString() + "/home"};
};

void expectSameListings(const ListingRecord& read, const ListingRecord& written)
{
    ASSERT_EQ(read.all().size(), written.all().size());
    for (const auto& [key, original] : written.all()) {
        const AccountListing* back = read.last(key);
        ASSERT_NE(back, nullptr) << key.host;
        EXPECT_TRUE(read.stored(key)) << "a listing of an earlier run until a check confirms it";
        ASSERT_EQ(back->messages().size(), original->messages().size()) << key.host;
        for (std::size_t i = 0; i < original->messages().size(); ++i) {
            const ListedMessage& a = back->messages()[i];
            const ListedMessage& b = original->messages()[i];
            EXPECT_EQ(accountOf(a.identity), (MailAccount{key.host, key.user, ""})) << "no password";
            EXPECT_EQ(a.identity.number, b.identity.number);
            EXPECT_EQ(a.identity.uid, b.identity.uid);
            EXPECT_EQ(a.identity.bytes, b.identity.bytes);
            EXPECT_TRUE(sameHeaders(a.identity, b.identity));
            EXPECT_EQ(a.fromText, b.fromText);
            EXPECT_EQ(a.subjectText, b.subjectText);
        }
    }
}
} // namespace

TEST_F(ListingsFileTest, RoundTripKeepsEveryAccountAndMessageButNoPassword)
{
    const ListingsFile file(dataFolder());
    EXPECT_EQ(file.path(), cacheHome() + "/brevkig/listings-" + folderHash(dataFolder()));
    EXPECT_TRUE(file.read().all().empty()) << "no file yet";
    const ListingRecord written = twoAccounts();
    ASSERT_TRUE(file.write(written));
    const ListingRecord read = file.read();
    expectSameListings(read, written);
    ASSERT_NE(read.last(kHome)->findUid(std::string("u\0"
                                                    "3",
                                                    3)),
              nullptr)
        << "found by unique id";
    EXPECT_EQ(readFile(file.path()).find("hemmelig"), std::string::npos);
    EXPECT_FALSE(ListingRecord().stored(kHome));
}

TEST_F(ListingsFileTest, KeepsTheNewestMessagesOfEachAccountWithinTheBound)
{
    std::vector<ListedMessage> many;
    const int count = kMostListedMessages + 5;
    for (int n = 1; n <= count; ++n)
        many.push_back(message(n, "u" + std::to_string(n), "m"));
    ListingRecord record;
    record.keep(kHome, listing(many));
    const ListingsFile file(dataFolder());
    ASSERT_TRUE(file.write(record));
    const ListingRecord read = file.read();
    ASSERT_NE(read.last(kHome), nullptr);
    const auto& kept = read.last(kHome)->messages();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kMostListedMessages));
    EXPECT_EQ(kept.front().identity.number, 6) << "the oldest five are dropped";
    EXPECT_EQ(kept.back().identity.number, count);
}

namespace
{
struct BadFile
{
    const char* name;
    // The bytes put down in place of a good file (given the good file's bytes).
    std::string (*make)(const std::string& good);
};

std::ostream& operator<<(std::ostream& out, const BadFile& c)
{
    return out << c.name;
}

class BadListingsFile : public ListingsFileTest, public ::testing::WithParamInterface<BadFile>
{
};
} // namespace

TEST_P(BadListingsFile, IsReadAsNoListingsAndReplacedAtTheNextWrite)
{
    const ListingsFile file(dataFolder());
    const ListingRecord good = twoAccounts();
    ASSERT_TRUE(file.write(good));
    const std::string bytes = GetParam().make(readFile(file.path()));
    if (bytes == "oversized") {
        // Sparse: it takes no room on the disk.
        ASSERT_EQ(::truncate(file.path().c_str(), static_cast<off_t>(kMostListingsBytes) + 1), 0);
    } else {
        writeFile(file.path(), bytes);
    }
    EXPECT_TRUE(file.read().all().empty());
    ASSERT_TRUE(file.write(good));
    expectSameListings(file.read(), good);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadListingsFile,
    ::testing::Values(
        BadFile{"Empty", [](const std::string&) { return std::string(); }},
        BadFile{"Truncated", [](const std::string& good) { return good.substr(0, good.size() - 1); }},
        BadFile{"CutInTheHeader", [](const std::string& good) { return good.substr(0, 12); }},
        BadFile{"ALetterChanged",
                [](const std::string& good) {
                    std::string bad = good;
                    bad[bad.find("Uden id")] = 'u';
                    return bad;
                }},
        BadFile{"ALengthChanged",
                [](const std::string& good) {
                    // The length of the subject " Uden id", 8, made 100.
                    std::string bad = good;
                    bad[bad.find(std::string("\x08\0\0\0 Uden id", 12))] = 100;
                    return bad;
                }},
        BadFile{"BytesAfterTheEnd", [](const std::string& good) { return good + "x"; }},
        BadFile{"FutureVersion",
                [](const std::string& good) { return sealed(good.substr(24), kListingsVersion + 1); }},
        BadFile{"NotOurs", [](const std::string&) { return std::string("[Listings]\nole=1\n"); }},
        BadFile{"MoreMessagesThanKept",
                [](const std::string&) {
                    const auto most = static_cast<std::uint32_t>(kMostListedMessages);
                    return sealed(u32(1) + accountBody(most + 1, most + 1));
                }},
        BadFile{"MoreMessagesClaimedThanWritten",
                [](const std::string&) { return sealed(u32(1) + accountBody(3, 2)); }},
        BadFile{"AnAccountTwice",
                [](const std::string&) { return sealed(u32(2) + accountBody(1, 1) + accountBody(1, 1)); }},
        BadFile{"MoreAccountsClaimedThanWritten",
                [](const std::string&) { return sealed(u32(3) + accountBody(1, 1)); }},
        BadFile{"Oversized", [](const std::string&) { return std::string("oversized"); }}),
    CaseName());

TEST_F(ListingsFileTest, AWellFormedFileMadeByHandIsRead)
{
    // The bad files above differ from this one in one respect each.
    const ListingsFile file(dataFolder());
    std::filesystem::create_directories(cacheHome() + "/brevkig");
    writeFile(file.path(), sealed(u32(1) + accountBody(2, 2)));
    const ListingRecord read = file.read();
    const AccountListing* h = read.last(AccountKey{"h", 110, "u"});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->messages().size(), 2u);
    EXPECT_EQ(h->messages()[1].identity.uid, "id1");
}

TEST_F(ListingsFileTest, OnlyTheUserMayReadTheFileOrItsFolder)
{
    const ListingsFile file(dataFolder());
    ::umask(022);
    ASSERT_TRUE(file.write(twoAccounts()));
    EXPECT_EQ(modeOf(cacheHome()), 0700u) << "a cache folder made for it";
    EXPECT_EQ(modeOf(cacheHome() + "/brevkig"), 0700u);
    EXPECT_EQ(modeOf(file.path()), 0600u);
    // A file that someone opened up is closed again at the next write.
    ASSERT_EQ(::chmod(file.path().c_str(), 0644), 0);
    ASSERT_TRUE(file.write(twoAccounts()));
    EXPECT_EQ(modeOf(file.path()), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cacheHome() + "/brevkig"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"listings-" + folderHash(dataFolder())}) << "no temporary file";
}

TEST_F(ListingsFileTest, AFolderThatCannotBeWrittenIsAWriteRefusedAndNothingElse)
{
    // As a user without root's rights, for whom the folder's mode binds.
    const ListingsFile file(dataFolder());
    const ListingRecord old = twoAccounts();
    ASSERT_TRUE(file.write(old));
    const std::string folder = cacheHome() + "/brevkig";
    for (const std::string& path : {cache.path().toStdString(), cacheHome(), folder, file.path()})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534) == 0 || ::geteuid() != 0, true) << path;
    ASSERT_EQ(::chmod(cache.path().toStdString().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    ListingRecord newer;
    newer.keep(kHome, listing({message(1, "u9", "Ny")}));
    const std::optional<bool> refused = asUnprivilegedUser([&] {
        const bool written = file.write(newer);
        const ListingRecord read = file.read();
        return !written && read.last(kHome) && read.last(kHome)->messages().size() == 3;
    });
    ASSERT_TRUE(refused.has_value()) << "the check could not run as another user";
    EXPECT_TRUE(*refused) << "the write refused, the old file read as it was";
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(readFile(file.path()), encodeListings(old)) << "the old file stays";
}

TEST_F(ListingsFileTest, ACacheFolderThatIsAFileRefusesTheWrite)
{
    // What root meets too: no mode keeps root out, a file in the folder's place does.
    std::filesystem::create_directories(cacheHome());
    writeFile(cacheHome() + "/brevkig", "not a folder");
    const ListingsFile file(dataFolder());
    EXPECT_FALSE(file.write(twoAccounts()));
    EXPECT_TRUE(file.read().all().empty());
    EXPECT_EQ(readFile(cacheHome() + "/brevkig"), "not a folder");
}

TEST_F(ListingsFileTest, EachDataFolderHasAFileOfItsOwn)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const ListingsFile mine(dataFolder());
    const ListingsFile theirs(other.path().toStdString());
    EXPECT_NE(mine.path(), theirs.path());
    // The same folder by another name is the same file.
    EXPECT_EQ(ListingsFile(dataFolder() + "/./").path(), mine.path());
    const std::string link = cache.path().toStdString() + "/link";
    ASSERT_EQ(::symlink(dataFolder().c_str(), link.c_str()), 0);
    EXPECT_EQ(ListingsFile(link).path(), mine.path());

    ListingRecord a;
    a.keep(kHome, listing({message(1, "a1", "Til mig")}));
    ListingRecord b;
    b.keep(kHome, listing({message(1, "b1", "Til dem"), message(2, "b2", "Og igen")}));
    ASSERT_TRUE(mine.write(a));
    ASSERT_TRUE(theirs.write(b));
    expectSameListings(mine.read(), a);
    expectSameListings(theirs.read(), b);
}

TEST(ListingsFilePath, FollowsTheBaseDirectoryRules)
{
    struct Case
    {
        std::optional<std::string> cacheHome;
        std::optional<std::string> home;
        std::string folder; // empty: no file
    };
    const std::vector<Case> cases = {
        {"/var/cache/ole", "/home/ole", "/var/cache/ole/brevkig/"},
        {"relative/cache", "/home/ole", "/home/ole/.cache/brevkig/"},
        {"", "/home/ole", "/home/ole/.cache/brevkig/"},
        {std::nullopt, "/home/ole", "/home/ole/.cache/brevkig/"},
        {std::nullopt, "relative", ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const ScopedVariable xdg("XDG_CACHE_HOME", c.cacheHome);
        const ScopedVariable home("HOME", c.home);
        const ListingsFile file("/srv/post");
        const std::string expected = c.folder.empty() ? "" : c.folder + "listings-" + folderHash("/srv/post");
        EXPECT_EQ(file.path(), expected)
            << c.cacheHome.value_or("(unset)") << " " << c.home.value_or("(unset)");
        if (c.folder.empty()) {
            EXPECT_TRUE(file.read().all().empty());
            EXPECT_FALSE(file.write(twoAccounts()));
        }
    }
}

TEST_F(ListingsFileTest, TheStoreReadsAtOnceAndWritesEverySaveInOrder)
{
    const ListingsFile file(dataFolder());
    ASSERT_TRUE(file.write(twoAccounts()));
    ListingRecord first;
    first.keep(kHome, listing({message(1, "u1", "En")}));
    ListingRecord last;
    last.keep(kHome, listing({message(1, "u1", "En"), message(2, "u2", "To")}));
    {
        ListingsStore store(file);
        const std::optional<ListingRecord> stored = store.takeStored();
        ASSERT_TRUE(stored.has_value());
        expectSameListings(*stored, twoAccounts());
        EXPECT_FALSE(store.takeStored().has_value()) << "taken once";

        store.save(first);
        store.flush();
        expectSameListings(file.read(), first);
        for (int i = 0; i < 20; ++i)
            store.save(i % 2 ? last : first);
        store.save(last);
    }
    // The last save is written before the store is gone.
    expectSameListings(file.read(), last);

    // A store whose file cannot be read has an empty record to give.
    writeFile(file.path(), "damaged");
    ListingsStore store(file);
    const std::optional<ListingRecord> stored = store.takeStored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->all().empty());
}
