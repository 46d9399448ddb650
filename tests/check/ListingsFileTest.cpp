// The listings kept on disk between runs: where the file lies, what it holds, and that a file which
// cannot be trusted or written costs no more than a refetch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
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
#include "tests/support/common/Eventually.h"
#include "tests/support/common/Gate.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/Unprivileged.h"

namespace
{
// Two accounts that differ in host, port text and user. The test files use them as keys into a
// ListingRecord and into a LoginPace, and each of them is written as an account of its own.
const AccountKey kHome{"127.0.0.120", 110, "ole"};
const AccountKey kWork{"pop3s://127.0.0.121:995", 110, "ole@firma"};

// Builds a listed message whose identity and texts come from its subject, so two calls with the
// same arguments give messages that compare alike. `bytes` defaults to 300; twoAccounts passes
// 1200 and 7 so that the size is checked on its way through the file.
ListedMessage message(int number, const std::string& uid, const std::string& subject, int bytes = 300)
{
    ListedMessage m;
    // The account's host and user are placeholders and its password is a marker. The read gives
    // each message an account made from its key with an empty password (see expectSameListings),
    // and RoundTrip checks that the marker never reaches the file's bytes.
    m.identity.account = std::make_shared<const MailAccount>(MailAccount{"ignored", "ignored", "hemmelig"});
    m.identity.number = number;
    m.identity.uid = uid;
    m.identity.messageId = messageIdDigest(" <" + subject + "@x>");
    m.identity.headers = headerDigest(" =?utf-8?q?S=C3=B8ren?= <s@x>", " " + subject);
    m.identity.bytes = bytes;
    // The sender text carries a non-ASCII UTF-8 character, so the round trip has to keep
    // multi-byte text byte for byte.
    m.fromText = " S\xC3\xB8ren <s@x>";
    m.subjectText = " " + subject;
    return m;
}

AccountListing listing(const std::vector<ListedMessage>& messages)
{
    // Messages are added one by one through AccountListing::add, so each listing is built the same
    // way the program builds its own.
    AccountListing made;
    for (const ListedMessage& m : messages)
        made.add(m);
    return made;
}

ListingRecord twoAccounts()
{
    ListingRecord record;
    // The home account holds three awkward messages: a plain one, one with an empty uid, and one
    // whose uid holds a NUL byte and whose subject ends in CR, LF and a byte that is not valid
    // UTF-8. Length-prefixed text has to carry all three unchanged.
    record.keep(kHome, listing({message(1, "u1", "En", 1200), message(2, "", "Uden id"),
                                message(3,
                                        std::string("u\0"
                                                    "3",
                                                    3),
                                        "Tre\r\n\xFF", 7)}));
    // An account with no messages is still kept, so the file has to write and read an account with
    // a count of zero.
    record.keep(kWork, listing({}));
    return record;
}

// A file of the format, sealed with its checksum, around a body made by hand.
std::string sealed(const std::string& body, std::uint32_t version = kListingsVersion)
{
    // The format's 32-bit little-endian integer. The byte order is spelled out by shifting, so it
    // does not depend on the host's byte order.
    const auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    // zlib's CRC-32 over the body alone, started from crc32_z's own initial value. The header is
    // not covered by it.
    const auto crc = static_cast<std::uint32_t>(
        crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(body.data()), body.size()));
    // The body's length goes in as 64 bits split into a low and a high half. With the 8-byte
    // magic, the version and the checksum, the header comes to 8+4+4+8 = 24 bytes, which is why
    // FutureVersion cuts a good file at offset 24.
    const auto length = static_cast<std::uint64_t>(body.size());
    return "BRVKLIST" + u32(version) + u32(crc) + u32(static_cast<std::uint32_t>(length)) +
           u32(static_cast<std::uint32_t>(length >> 32)) + body;
}

// The same encoding as the lambda in sealed, here at namespace scope so the body builders below
// can use it.
std::string u32(std::uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// Text as the format holds it: a 32-bit length and then the raw bytes, so "h" becomes 01 00 00 00
// 'h'.
std::string text(const std::string& t)
{
    return u32(static_cast<std::uint32_t>(t.size())) + t;
}

// One account with `count` messages claimed and `written` of them present.
std::string accountBody(std::uint32_t count, std::uint32_t written)
{
    // The account header is host "h", port 110, user "u" and then the count of messages claimed.
    // `written` may be less than or more than `count`, which lets the bad cases disagree with
    // their own claim.
    std::string body = text("h") + u32(110) + text("u") + u32(count);
    // Each message is number i+1, size 10, uid "id<i>", 64 fixed bytes and two empty texts, so a
    // message is 4+4+(4+len)+64+4+4 bytes long.
    for (std::uint32_t i = 0; i < written; ++i)
        body += u32(i + 1) + u32(10) + text("id" + std::to_string(i)) + std::string(64, 'd') + text("") +
                text("");
    return body;
}

// The pace of account "h"/"u": the last log-in at `ms` since 1970, the delay and the flag whether it came
// after the log-in.
std::string paceBody(std::uint32_t delay, std::uint32_t afterLogIn = 1, std::uint64_t ms = 1'797'000'000'000)
{
    // The pace entry has the same key as accountBody's account. The time is split into two 32-bit
    // halves like the body length, so 1'797'000'000'000 ms needs both halves.
    return text("h") + u32(110) + text("u") + u32(static_cast<std::uint32_t>(ms)) +
           u32(static_cast<std::uint32_t>(ms >> 32)) + u32(delay) + u32(afterLogIn);
}

// No account's server asked for a pause.
const std::string kNoPaces = u32(0);

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    // Only the permission bits, including setuid, setgid and sticky. A path that cannot be stat'ed
    // gives 0, which fails any mode the tests expect without stopping the test.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A cache folder of the test's own in XDG_CACHE_HOME, and a data folder.
class ListingsFileTest : public ::testing::Test
{
protected:
    // A temporary folder that could not be made would send the files into the wrong place, so the
    // test stops there.
    void SetUp() override
    {
        ASSERT_TRUE(cache.isValid());
        ASSERT_TRUE(data.isValid());
    }

    // XDG_CACHE_HOME points one level below the temporary folder, at a folder that does not exist
    // yet, so ListingsFile has to create it (see OnlyTheUserMayRead, which checks its mode).
    std::string cacheHome() const { return cache.path().toStdString() + "/home"; }
    std::string dataFolder() const { return data.path().toStdString(); }

    QTemporaryDir cache;
    QTemporaryDir data;
    // Members are built in the order they are declared, so `cache` already exists when its path is
    // read here. The variable is restored before the folders are removed.
    ScopedVariable xdg{"XDG_CACHE_HOME", cache.path().toStdString() + "/home"};
};

// Compares two records account by account and message by message. A record that has been read must
// mark each account as stored, and its accounts must carry no password, because the read rebuilds
// them from the key.
void expectSameListings(const ListingRecord& read, const ListingRecord& written)
{
    // Equal sizes together with every written key found in `read` mean that no account has been
    // added or lost.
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
    // The file is listings-<folderHash of the data folder> in a brevkig folder under the cache
    // home, so each data folder gets a file of its own.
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
    // The password set in `message` must appear nowhere in the bytes on disk.
    EXPECT_EQ(readFile(file.path()).find("hemmelig"), std::string::npos);
    // A record built in memory holds no stored accounts; only the read marks them.
    EXPECT_FALSE(ListingRecord().stored(kHome));
}

TEST_F(ListingsFileTest, ThePaceOfEachServerThatAskedForOneIsKeptOnTheWallClock)
{
    const ListingsFile file(dataFolder());
    // 123 ms past a whole second tests that the time is kept to the millisecond and not rounded to
    // seconds.
    const auto at = LoginPace::Clock::time_point{} + std::chrono::milliseconds{1'797'000'000'123};
    LoginPace pace;
    pace.loggedIn(kHome, at, 60, false);
    pace.loggedIn(kWork, at + std::chrono::seconds{5}, 900, true);
    // A delay of 0 means the server asked for no pause, and `expected` leaves this account out.
    pace.loggedIn(AccountKey{"127.0.0.122", 110, "per"}, at, 0, true);
    ASSERT_TRUE(file.write(twoAccounts(), pace));
    const StoredChecks read = file.readAll();
    expectSameListings(read.listings, twoAccounts());
    LoginPace expected;
    expected.loggedIn(kHome, at, 60, false);
    expected.loggedIn(kWork, at + std::chrono::seconds{5}, 900, true);
    EXPECT_EQ(read.pace, expected) << "to the millisecond; a server that asks for no pause is not kept";
    // kWork logged in at at+5s and asked for 900 s after the log-in, so the wait runs until
    // at+905s; at+904s is still one second short of that.
    EXPECT_TRUE(read.pace.mustWait(kWork, at + std::chrono::seconds{904}));
}

TEST_F(ListingsFileTest, KeepsTheNewestMessagesOfEachAccountWithinTheBound)
{
    std::vector<ListedMessage> many;
    // Five messages past the bound, numbered 1 to count in order.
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
    // The messages kept are the last kMostListedMessages by number, so the first to remain is
    // number 6.
    EXPECT_EQ(kept.front().identity.number, 6) << "the oldest five are dropped";
    EXPECT_EQ(kept.back().identity.number, count);
}

namespace
{
// One parameter of the bad-file cases. `name` becomes the test's name through CaseName and is what
// the stream operator below prints.
struct BadFile
{
    const char* name;
    // The bytes put down in place of a good file (given the good file's bytes).
    std::string (*make)(const std::string& good);
};

std::ostream& operator<<(std::ostream& out, const BadFile& c)
{
    // Lets gtest print the parameter by name when a case fails.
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
    // The marker string makes the file too large by one byte. truncate extends it without writing
    // the bytes, so the case costs almost no disk.
    if (bytes == "oversized") {
        // Sparse: it takes no room on the disk.
        ASSERT_EQ(::truncate(file.path().c_str(), static_cast<off_t>(kMostListingsBytes) + 1), 0);
    } else {
        // Every other case replaces the good file's bytes with its own.
        writeFile(file.path(), bytes);
    }
    // Each damaged file is read as an empty record; no partial record is returned.
    EXPECT_TRUE(file.read().all().empty());
    // The write must replace the bad file and must not fail because of it, after which the good
    // record reads back whole.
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
                    // The letter's change keeps every length intact, so only the checksum catches
                    // it.
                    std::string bad = good;
                    // Changes the first letter of the subject of message 2 in the copy.
                    bad[bad.find("Uden id")] = 'u';
                    return bad;
                }},
        BadFile{"ALengthChanged",
                [](const std::string& good) {
                    // The length of the subject " Uden id", 8, made 100.
                    std::string bad = good;
                    // The 12 bytes are the length 8 in little-endian followed by the 8-byte
                    // subject. Only the first byte of the length is set to 100, which sends the
                    // read past that text.
                    bad[bad.find(std::string("\x08\0\0\0 Uden id", 12))] = 100;
                    return bad;
                }},
        BadFile{"BytesAfterTheEnd", [](const std::string& good) { return good + "x"; }},
        BadFile{"FutureVersion",
                [](const std::string& good) { return sealed(good.substr(24), kListingsVersion + 1); }},
        BadFile{"NotOurs", [](const std::string&) { return std::string("[Listings]\nole=1\n"); }},
        BadFile{"MoreMessagesThanKept",
                [](const std::string&) {
                    // Cast once so that most+1 is counted in the format's 32-bit width.
                    const auto most = static_cast<std::uint32_t>(kMostListedMessages);
                    // One account with one message over the bound, written out in full and sealed
                    // correctly. The read refuses it and does not trim it.
                    return sealed(u32(1) + accountBody(most + 1, most + 1) + kNoPaces);
                }},
        BadFile{"MoreMessagesClaimedThanWritten",
                [](const std::string&) { return sealed(u32(1) + accountBody(3, 2) + kNoPaces); }},
        BadFile{"AnAccountTwice",
                [](const std::string&) {
                    // Two accounts with the same key "h", 110, "u".
                    return sealed(u32(2) + accountBody(1, 1) + accountBody(1, 1) + kNoPaces);
                }},
        BadFile{"MoreAccountsClaimedThanWritten",
                [](const std::string&) { return sealed(u32(3) + accountBody(1, 1) + kNoPaces); }},
        BadFile{"APaceOfNoDelay",
                [](const std::string&) { return sealed(u32(1) + accountBody(1, 1) + u32(1) + paceBody(0)); }},
        BadFile{"APaceLongerThanACapaCanAsk",
                [](const std::string&) {
                    // A valid file apart from a delay of 1'000'000'000 seconds.
                    return sealed(u32(1) + accountBody(1, 1) + u32(1) + paceBody(1'000'000'000));
                }},
        BadFile{
            "APaceFlagNeitherZeroNorOne",
            [](const std::string&) { return sealed(u32(1) + accountBody(1, 1) + u32(1) + paceBody(60, 2)); }},
        BadFile{"APaceTwice",
                [](const std::string&) {
                    // The pace of one key written twice with different delays.
                    return sealed(u32(1) + accountBody(1, 1) + u32(2) + paceBody(60) + paceBody(90));
                }},
        BadFile{"ATimeNoClockHolds",
                [](const std::string&) {
                    // 2^62 ms since 1970 is beyond what the millisecond clock can hold, so the
                    // read must reject it rather than overflow.
                    return sealed(u32(1) + accountBody(1, 1) + u32(1) + paceBody(60, 1, 1ull << 62));
                }},
        BadFile{
            "MorePacesClaimedThanWritten",
            [](const std::string&) { return sealed(u32(1) + accountBody(1, 1) + u32(2) + paceBody(60)); }},
        BadFile{"NoPaceSection", [](const std::string&) { return sealed(u32(1) + accountBody(1, 1)); }},
        BadFile{"MillionsOfEmptyAccounts",
                [](const std::string&) {
                    // 80 MB that would take 1.4 GB.
                    constexpr std::uint32_t accounts = 4'000'000;
                    // Each account is 8 bytes of host (length and a distinct 4-byte name), 4 of
                    // port, 4 of empty user and 4 of count, so 20 bytes each. 4'000'000 accounts
                    // make 80 MB, and no two keys repeat.
                    std::string body = u32(accounts);
                    // Reserving up front keeps the 80 MB body from being copied again and again as
                    // it grows.
                    body.reserve(4 + std::size_t{accounts} * 20);
                    for (std::uint32_t i = 0; i < accounts; ++i)
                        body += text(u32(i)) + u32(110) + text("") + u32(0);
                    // Sealed properly, so the reader has to bound its own work rather than relying
                    // on the checksum.
                    return sealed(body + kNoPaces);
                }},
        BadFile{"Oversized", [](const std::string&) { return std::string("oversized"); }}),
    CaseName());

TEST_F(ListingsFileTest, AWellFormedFileMadeByHandIsRead)
{
    // The bad files above differ from this one in one respect each.
    const ListingsFile file(dataFolder());
    // The folder is made here because the file is written by hand and not through
    // ListingsFile::write.
    std::filesystem::create_directories(cacheHome() + "/brevkig");
    // One account with two messages and one pace of 60 s after the log-in. Each bad case above
    // changes one of these values.
    writeFile(file.path(), sealed(u32(1) + accountBody(2, 2) + u32(1) + paceBody(60)));
    const StoredChecks stored = file.readAll();
    const AccountListing* h = stored.listings.last(AccountKey{"h", 110, "u"});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->messages().size(), 2u);
    // The second message is the one accountBody wrote with i = 1.
    EXPECT_EQ(h->messages()[1].identity.uid, "id1");
    ASSERT_EQ(stored.pace.all().size(), 1u);
    // The map's first entry, which the check above shows is the only one.
    const LoginPace::LastLogIn& last = stored.pace.all().begin()->second;
    EXPECT_EQ(stored.pace.all().begin()->first, (AccountKey{"h", 110, "u"}));
    EXPECT_EQ(last.at.time_since_epoch(), std::chrono::milliseconds{1'797'000'000'000});
    EXPECT_EQ(last.delaySeconds, 60);
    EXPECT_TRUE(last.afterLogIn);
}

TEST_F(ListingsFileTest, ALongHostIsHeldOnceForItsAccountNotInEveryMessage)
{
    // 2.3 MB whose 16 KB host, copied into each message's identity, took 1.2 GB.
    constexpr std::uint32_t messages = 70'000;
    // A 16384-byte host followed by 70'000 messages with empty uids. Each message is 84 bytes.
    std::string body = u32(1) + text(std::string(16384, 'h')) + u32(110) + text("u") + u32(messages);
    for (std::uint32_t i = 0; i < messages; ++i)
        body += u32(i + 1) + u32(10) + text("") + std::string(64, 'd') + text("") + text("");
    const ListingsFile file(dataFolder());
    std::filesystem::create_directories(cacheHome() + "/brevkig");
    writeFile(file.path(), sealed(body + kNoPaces));
    const ListingRecord read = file.read();
    const AccountListing* listing = read.last(AccountKey{std::string(16384, 'h'), 110, "u"});
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(listing->messages().size(), messages);
    // The shared pointers compare equal, so the messages share one MailAccount object rather than
    // each holding a copy of the host.
    EXPECT_EQ(listing->messages().front().identity.account, listing->messages().back().identity.account)
        << "one account for all the messages";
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
    // The folder holds only the listings file, so whatever the write used on its way to the file
    // is gone.
    EXPECT_EQ(names, std::vector<std::string>{"listings-" + folderHash(dataFolder())}) << "no temporary file";
}

TEST_F(ListingsFileTest, AFolderThatCannotBeWrittenIsAWriteRefusedAndNothingElse)
{
    // As a user without root's rights, for whom the folder's mode binds.
    const ListingsFile file(dataFolder());
    const ListingRecord old = twoAccounts();
    ASSERT_TRUE(file.write(old));
    const std::string folder = cacheHome() + "/brevkig";
    // Under root, everything is handed to uid 65534 so that asUnprivilegedUser's user owns it. A
    // non-root run cannot chown and passes as it is.
    for (const std::string& path : {cache.path().toStdString(), cacheHome(), folder, file.path()})
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534) == 0 || ::geteuid() != 0, true) << path;
    // The parent must let the other user pass through to reach the folder.
    ASSERT_EQ(::chmod(cache.path().toStdString().c_str(), 0755), 0);
    // With mode 0500 the folder can be read and searched but nothing can be created in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    ListingRecord newer;
    newer.keep(kHome, listing({message(1, "u9", "Ny")}));
    // The write must fail cleanly, and the old file must still read with its three messages for
    // kHome.
    const std::optional<bool> refused = asUnprivilegedUser([&] {
        const bool written = file.write(newer);
        const ListingRecord read = file.read();
        // messages().size() == 3 is the home account of twoAccounts, not the single message of
        // `newer`.
        return !written && read.last(kHome) && read.last(kHome)->messages().size() == 3;
    });
    // An empty optional means the work could not run as another user at all.
    ASSERT_TRUE(refused.has_value()) << "the check could not run as another user";
    EXPECT_TRUE(*refused) << "the write refused, the old file read as it was";
    ::chmod(folder.c_str(), 0700);
    // Compared byte for byte with a fresh encoding of `old`, so even a rewrite with equal content
    // would show.
    EXPECT_EQ(readFile(file.path()), encodeListings(old)) << "the old file stays";
}

TEST_F(ListingsFileTest, ACacheFolderThatIsAFileRefusesTheWrite)
{
    // What root meets too: no mode keeps root out, a file in the folder's place does.
    std::filesystem::create_directories(cacheHome());
    // A file named like the folder blocks its creation whatever the rights of the user.
    writeFile(cacheHome() + "/brevkig", "not a folder");
    const ListingsFile file(dataFolder());
    EXPECT_FALSE(file.write(twoAccounts()));
    EXPECT_TRUE(file.read().all().empty());
    // The file in the folder's place is left as it was.
    EXPECT_EQ(readFile(cacheHome() + "/brevkig"), "not a folder");
}

TEST_F(ListingsFileTest, EachDataFolderHasAFileOfItsOwn)
{
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    const ListingsFile mine(dataFolder());
    const ListingsFile theirs(other.path().toStdString());
    // Two different data folders give two different paths.
    EXPECT_NE(mine.path(), theirs.path());
    // The same folder by another name is the same file.
    EXPECT_EQ(ListingsFile(dataFolder() + "/./").path(), mine.path());
    const std::string link = cache.path().toStdString() + "/link";
    ASSERT_EQ(::symlink(dataFolder().c_str(), link.c_str()), 0);
    // A symlink to the data folder gives the same file as the folder itself.
    EXPECT_EQ(ListingsFile(link).path(), mine.path());

    ListingRecord a;
    a.keep(kHome, listing({message(1, "a1", "Til mig")}));
    ListingRecord b;
    b.keep(kHome, listing({message(1, "b1", "Til dem"), message(2, "b2", "Og igen")}));
    // Each record goes to its own file, and neither write overwrites the other.
    ASSERT_TRUE(mine.write(a));
    ASSERT_TRUE(theirs.write(b));
    expectSameListings(mine.read(), a);
    expectSameListings(theirs.read(), b);
}

TEST(ListingsFilePath, FollowsTheBaseDirectoryRules)
{
    struct Case
    {
        // nullopt leaves the variable unset, and the failure message prints it as "(unset)".
        std::optional<std::string> cacheHome;
        std::optional<std::string> home;
        std::string folder; // empty: no file
    };
    // An absolute XDG_CACHE_HOME is used as it is. A relative or empty one falls back to
    // $HOME/.cache. Without an absolute HOME there is no path at all.
    const std::vector<Case> cases = {
        {"/var/cache/ole", "/home/ole", "/var/cache/ole/brevkig/"},
        {"relative/cache", "/home/ole", "/home/ole/.cache/brevkig/"},
        {"", "/home/ole", "/home/ole/.cache/brevkig/"},
        {std::nullopt, "/home/ole", "/home/ole/.cache/brevkig/"},
        {std::nullopt, "relative", ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Both variables are restored at the end of each pass of the loop.
        const ScopedVariable xdg("XDG_CACHE_HOME", c.cacheHome);
        const ScopedVariable home("HOME", c.home);
        const ListingsFile file("/srv/post");
        const std::string expected = c.folder.empty() ? "" : c.folder + "listings-" + folderHash("/srv/post");
        EXPECT_EQ(file.path(), expected)
            << c.cacheHome.value_or("(unset)") << " " << c.home.value_or("(unset)");
        // With no path, the file reads as empty and refuses every write.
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
        // The store reads the file when it is made; takeStored hands over what it read.
        ListingsStore store(file);
        const std::optional<StoredChecks> stored = store.takeStored();
        ASSERT_TRUE(stored.has_value());
        expectSameListings(stored->listings, twoAccounts());
        // A second takeStored gives nothing, so a stored record cannot be used twice.
        EXPECT_FALSE(store.takeStored().has_value()) << "taken once";

        store.save(first);
        // flush waits until what was saved is on disk, so the read right after it sees `first`.
        store.flush();
        expectSameListings(file.read(), first);
        // Twenty saves in a row, alternating. The file may take any of them, but it must end on
        // the last one.
        for (int i = 0; i < 20; ++i)
            store.save(i % 2 ? last : first);
        // Destroying the store at the end of the block must write this last save.
        store.save(last);
    }
    // The last save is written before the store is gone.
    expectSameListings(file.read(), last);

    // A store whose file cannot be read has an empty record to give.
    writeFile(file.path(), "damaged");
    // A second store on the damaged file.
    ListingsStore store(file);
    const std::optional<StoredChecks> stored = store.takeStored();
    ASSERT_TRUE(stored.has_value());
    // The damaged file gives an empty record, not an empty optional.
    EXPECT_TRUE(stored->listings.all().empty());
}

namespace
{
using namespace std::chrono_literals;

// Runs `work` and, should it block for longer than the bound, opens the FIFO for writing so that an
// open blocked on it returns; whether that rescue was needed.
bool blockedOnFifo(const std::string& fifo, const std::function<void()>& work)
{
    // The mutex guards `finished` and `rescued` between this thread and the watchdog.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool rescued = false;
    // Wakes every 3 s until work is done. Opening a FIFO for reading blocks until a writer opens
    // it, and the watchdog's open for writing releases such an open.
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        while (!done.wait_for(guard, 3s, [&] { return finished; })) {
            rescued = true;
            // With O_NONBLOCK, an open for writing fails at once when no reader is waiting, so a
            // FIFO that nobody is reading costs nothing.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    work();
    {
        std::lock_guard guard(lock);
        // Set under the lock, so the watchdog's predicate cannot miss it between its checks.
        finished = true;
    }
    done.notify_all();
    // Joined before returning, since the watchdog holds references to this frame.
    watchdog.join();
    // True if work was still running at any 3 s wake, that is, if it blocked.
    return rescued;
}
} // namespace

TEST_F(ListingsFileTest, AFifoInTheFilesPlaceIsNoFileAndNeverHoldsTheStore)
{
    const ListingsFile file(dataFolder());
    std::filesystem::create_directories(cacheHome() + "/brevkig");
    // A FIFO at the exact path of the file.
    ASSERT_EQ(::mkfifo(file.path().c_str(), 0600), 0);
    std::optional<StoredChecks> stored;
    // Building the store reads the file. A read that opened the FIFO and waited would need the
    // watchdog.
    EXPECT_FALSE(blockedOnFifo(file.path(), [&] {
        ListingsStore store(file);
        stored = store.takeStored();
    })) << "the read waited for a writer";
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->listings.all().empty());
    // The write puts a file in the FIFO's place.
    ASSERT_TRUE(file.write(twoAccounts()));
    expectSameListings(file.read(), twoAccounts());
}

TEST_F(ListingsFileTest, ALinkInTheFilesPlaceIsNeitherReadNorWrittenThrough)
{
    const ListingsFile file(dataFolder());
    ASSERT_TRUE(file.write(twoAccounts()));
    const std::string elsewhere = cache.path().toStdString() + "/elsewhere";
    // The real file moves elsewhere, and a link at its path points to it.
    ASSERT_EQ(::rename(file.path().c_str(), elsewhere.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), file.path().c_str()), 0);
    // The read does not follow the link, even though a valid file lies behind it.
    EXPECT_TRUE(file.read().all().empty());
    ListingRecord newer;
    newer.keep(kHome, listing({message(1, "u9", "Ny")}));
    // The write succeeds by replacing the link, not by writing through it.
    ASSERT_TRUE(file.write(newer));
    EXPECT_EQ(readFile(elsewhere), encodeListings(twoAccounts())) << "the file the link led to stays";
    struct stat st
    {
    };
    // lstat looks at the path itself, not at what a link points to.
    ASSERT_EQ(::lstat(file.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself is replaced";
    expectSameListings(file.read(), newer);
}

namespace
{
struct UnfitFolder
{
    // The case's name for CaseName and the stream operator.
    const char* name;
    // Cases that chown to another user can only be set up as root.
    bool needsRoot;
    // Makes the cache folder at `folder` unfit, with a file of the user's that a write of the listings
    // file `name` through it would replace; returns that file's path. `spare`: a folder for the case.
    std::string (*make)(const std::string& folder, const std::string& name, const std::string& spare);
    // Appended to the store's notice after the folder's path.
    const char* why; // what the refusal says after the folder's path
};

std::ostream& operator<<(std::ostream& out, const UnfitFolder& c)
{
    return out << c.name;
}

// The user's file, and another user's link to it at `link`.
std::string foreignLinkTo(const std::string& spare, const std::string& link)
{
    // A file of the user's that a write through the link would overwrite.
    const std::string victim = spare + "/victim";
    writeFile(victim, "the user's own file");
    EXPECT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // The link itself, not its target, belongs to uid 65534, which needs root.
    EXPECT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    return victim;
}

class UnfitCacheFolder : public ListingsFileTest, public ::testing::WithParamInterface<UnfitFolder>
{
};
} // namespace

TEST_P(UnfitCacheFolder, IsNeitherReadNorWrittenAndTheStoreSaysWhyOnce)
{
    // Setting up this case needs root, which the test does not have.
    if (GetParam().needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "another user's folder or link takes root to make";
    const ListingsFile file(dataFolder());
    const std::string folder = cacheHome() + "/brevkig";
    // The file's name, without the folder and the slash after it.
    const std::string name = file.path().substr(folder.size() + 1);
    const std::string spare = cache.path().toStdString() + "/spare";
    std::filesystem::create_directories(cacheHome());
    std::filesystem::create_directories(spare);
    // The case builds the unfit folder and returns the user's file that must survive.
    const std::string victim = GetParam().make(folder, name, spare);
    ASSERT_EQ(readFile(victim), "the user's own file");

    // Both direct calls refuse: no write, and nothing read.
    EXPECT_FALSE(file.write(twoAccounts()));
    EXPECT_TRUE(file.read().all().empty());
    EXPECT_EQ(readFile(victim), "the user's own file");

    ::testing::internal::CaptureStderr();
    {
        // Several uses of the store (take, save, flush, save again), yet the stderr check below
        // expects exactly one notice.
        ListingsStore store(file);
        EXPECT_TRUE(store.takeStored()->listings.all().empty());
        store.save(twoAccounts());
        EXPECT_TRUE(store.flush());
        store.save(twoAccounts());
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The notice names the folder's path and why it is refused.
    EXPECT_EQ(said,
              "brevkig: the listings are kept for this run only: " + folder + " " + GetParam().why + "\n");
    EXPECT_EQ(readFile(victim), "the user's own file");

    // A cache folder of the user's own, even one reached through a link, is used.
    const std::string own = cache.path().toStdString() + "/own";
    std::filesystem::create_directories(own);
    const std::string linked = cache.path().toStdString() + "/linked";
    ASSERT_EQ(::symlink(own.c_str(), linked.c_str()), 0);
    // From here on this variable overrides the fixture's cache home.
    const ScopedVariable linkedHome("XDG_CACHE_HOME", linked);
    const ListingsFile usable(dataFolder());
    // A cache home that is a link to a folder the user owns is accepted; only the brevkig folder
    // itself must not be a link.
    ASSERT_TRUE(usable.write(twoAccounts()));
    expectSameListings(usable.read(), twoAccounts());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitCacheFolder,
    ::testing::Values(
        // Made first by another user, in a cache folder that users share.
        UnfitFolder{"OwnedByAnotherUser", true,
                    [](const std::string& folder, const std::string& name, const std::string& spare) {
                        // 0755 under any umask.
                        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
                        const std::string victim = foreignLinkTo(spare, folder + "/" + name);
                        // Handed over last, after the link inside has been made.
                        EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                        return victim;
                    },
                    "is owned by another user (uid 65534)"},
        // The user's own, but open to all for a while.
        UnfitFolder{"WritableByOthers", true,
                    [](const std::string& folder, const std::string& name, const std::string& spare) {
                        // mkdir's mode is cut by the umask and chmod's is not, so 0777 is set
                        // afterwards.
                        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
                        EXPECT_EQ(::chmod(folder.c_str(), 0777), 0);
                        return foreignLinkTo(spare, folder + "/" + name);
                    },
                    "can be written by other users (mode 0777)"},
        // A link to a folder where the file's name is a file of the user's.
        UnfitFolder{"ALink", false,
                    [](const std::string& folder, const std::string& name, const std::string& spare) {
                        // The file of the user's carries the listings file's name inside the
                        // folder the link points to.
                        writeFile(spare + "/" + name, "the user's own file");
                        // The brevkig folder is itself a link, so no root is needed.
                        EXPECT_EQ(::symlink(spare.c_str(), folder.c_str()), 0);
                        return spare + "/" + name;
                    },
                    "is a symbolic link"}),
    CaseName());

// Both storage functions stop at the gate until it opens.
TEST(ListingsStoreBound, AReadOrWriteThatHangsHoldsNoWaitPastTheBound)
{
    // Shared with the store's threads, which outlive a store that gave up on them.
    const auto gate = std::make_shared<Gate>();
    // Counts writes that finished. Shared because the write thread may still run after the store
    // is gone.
    const auto written = std::make_shared<std::atomic<int>>(0);
    {
        // Storage takes a read and a write function. 10 ms is how long the store waits for either
        // one.
        ListingsStore store(ListingsStore::Storage{[gate](std::string&) {
                                                       gate->pass();
                                                       // What the read would give if it ever got past the
                                                       // gate.
                                                       return StoredChecks{twoAccounts(), {}};
                                                   },
                                                   [gate, written](const StoredChecks&, std::string&) {
                                                       gate->pass();
                                                       ++*written;
                                                   }},
                            10ms);
        const std::optional<StoredChecks> stored = store.takeStored();
        ASSERT_TRUE(stored.has_value());
        // The read is still held at the gate after 10 ms, so the store gives an empty record.
        EXPECT_TRUE(stored->listings.all().empty()) << "the first check goes on without them";
        store.save(twoAccounts());
        // flush gives false once the write is still held at the gate after the bound.
        EXPECT_FALSE(store.flush());
        // Both threads have reached the gate, so the first save's write has been handed over.
        EXPECT_TRUE(eventually([&] { return gate->arrived() == 2; })) << "both threads held";
    }
    // The store is gone and the write is still held, so nothing has been written yet.
    EXPECT_EQ(*written, 0);
    // Releases both threads.
    gate->open();
    // The write handed over before the store went is still made, once its thread goes on.
    EXPECT_TRUE(eventually([&] { return *written == 1; }));
}
