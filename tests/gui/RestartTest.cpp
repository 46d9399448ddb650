// The listings kept across a restart of the program: the real windows (offscreen), closed and made anew
// in the same data folder, against the scripted peer (exact transcripts) and a real server (Dovecot),
// with a stand-in notification server on a private session bus (the test runs under dbus-run-session).
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QTemporaryDir>

#include "check/ListingsFile.h"
#include "check/ListingsFormat.h"
#include "gui/Unit1.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/ListBox.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
constexpr char kPeer[] = "127.0.0.120";
constexpr char kDovecot[] = "127.0.0.121";

struct Stored
{
    std::string uid;
    std::string header; // the header lines, line ends included
    int size = 0;
};

const Stored kOne{"u1", "From: a@x\r\nSubject: Et\r\nMessage-ID: <1@x>\r\n", 301};
const Stored kTwo{"u2", "From: =?UTF-8?Q?S=C3=B8ren?= <s@x>\r\nSubject: =?utf-8?b?TcO4ZGU=?=\r\n", 302};
const Stored kThree{"u3", "From: c@x\r\nSubject: Tre\r\nMessage-ID: <3@x>\r\n", 303};

// A mailbox holding `messages`, numbered from 1 in this order, that answers LIST with and without an
// argument and deletes with DELE; its CAPA lists PIPELINING or not. The replies in `overrides` go first.
PeerScript mailbox(const std::vector<Stored>& messages, bool pipelining,
                   std::vector<PeerReply> overrides = {})
{
    std::vector<PeerReply> table = std::move(overrides);
    table.insert(table.end(),
                 {
                     {"CAPA", pipelining ? "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n" : "+OK\r\nUIDL\r\n.\r\n"},
                     {"USER", "+OK\r\n"},
                     {"PASS", "+OK\r\n"},
                     {"STAT", "+OK " + std::to_string(messages.size()) + " 900\r\n"},
                     {"QUIT", "+OK bye\r\n", PeerReply::Close},
                 });
    std::string uidl = "+OK\r\n";
    std::string sizes = "+OK\r\n";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string size = std::to_string(messages[i].size);
        uidl += n + " " + messages[i].uid + "\r\n";
        sizes += n + " " + size + "\r\n";
        table.push_back({"TOP " + n + " 0", "+OK\r\n" + messages[i].header + "\r\n.\r\n"});
        table.push_back({"LIST " + n, "+OK " + n + " " + size + "\r\n"});
        table.push_back({"DELE " + n, "+OK\r\n"});
    }
    table.push_back({"UIDL", uidl + ".\r\n"});
    table.push_back({"LIST", sizes + ".\r\n"});
    return PeerScript().send("+OK ready\r\n").replies(table);
}

std::string message(const std::string& subject)
{
    return "From: ole@example.dk\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
           "@example.dk>\r\n\r\nHej\r\n";
}

class Restart : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(notifications.start());
    }

    // The program's session ends and a new one starts in the same folder, with this account table.
    void restartWith(const std::string& user, const std::string& server = kPeer)
    {
        restart();
        account(1, "Hjem", server, user, "pw");
    }

    std::vector<QString> unicodeLines() const
    {
        std::vector<QString> shown;
        for (int row = 0; row < form1->ListBox1->ItemCount(); ++row)
            shown.push_back(form1->ListBox1->ItemUnicodeText(row));
        return shown;
    }

    std::vector<QString> bodies()
    {
        EXPECT_TRUE(settled());
        std::vector<QString> found;
        for (const auto& n : notifications.received)
            found.push_back(n.body);
        return found;
    }

    // The unique ids that the listings file holds for the account.
    std::vector<std::string> storedUids(const std::string& host, const std::string& user) const
    {
        const ListingRecord stored = ListingsFile(folder.path().toStdString()).read();
        std::vector<std::string> uids;
        if (const AccountListing* listing = stored.last(AccountKey{host, 110, user}))
            for (const ListedMessage& m : listing->messages())
                uids.push_back(m.identity.uid);
        return uids;
    }

    void expectNoBox() { EXPECT_TRUE(dialogs::shown().empty()) << dialogs::shown().front().text; }

    NotificationServer notifications;
};

const QString kLineOne = QStringLiteral("a@x  Et");
const QString kLineTwo = QString::fromUtf8("S\u00f8ren <s@x>  M\u00f8de");
const QString kLineThree = QStringLiteral("c@x  Tre");

struct ServerCase
{
    const char* name;
    bool pipelining;
};

std::ostream& operator<<(std::ostream& out, const ServerCase& c)
{
    return out << c.name;
}

class RestartAgainstPeer : public Restart, public ::testing::WithParamInterface<ServerCase>
{
};
} // namespace

TEST_P(RestartAgainstPeer, TheFirstCheckListsIdsAndSizesFetchesNoHeaderAndDeletesACachedLine)
{
    const bool pipelining = GetParam().pipelining;
    ScriptedPeer peer({mailbox({kOne, kTwo, kThree}, pipelining), mailbox({kOne, kTwo, kThree}, pipelining),
                       mailbox({kOne, kTwo, kThree}, pipelining), mailbox({kOne, kThree}, pipelining)},
                      kPeer, 110);
    account(1, "Hjem", kPeer, "ole", "pw");
    checkPost();
    expectNoBox();
    const std::vector<QString> before = unicodeLines();
    ASSERT_EQ(before, (std::vector<QString>{kLineOne, kLineTwo, kLineThree}));

    restartWith("ole");
    checkPost();
    expectNoBox();
    EXPECT_EQ(unicodeLines(), before);
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.transcript(1), "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nLIST\r\nQUIT\r\n")
        << "no header fetched again";
    EXPECT_TRUE(bodies().empty()) << "nothing came while the program was closed";

    // The line stands for its message as a fresh fetch would make it: the deletion finds it by its id.
    deleteLine(1);
    expectNoBox();
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{kLineOne, kLineThree}));
    ASSERT_TRUE(peer.waitFinished(3));
    EXPECT_EQ(peer.transcript(2), "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nDELE 2\r\nQUIT\r\n");

    // The message gone from the server goes from the file with the account's next complete check.
    checkPost();
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{kLineOne, kLineThree}));
    restartWith("ole");
    EXPECT_EQ(storedUids(kPeer, "ole"), (std::vector<std::string>{"u1", "u3"}));
    EXPECT_TRUE(peer.mismatches().empty());
}

// A server that rewrites its mailbox after a session (GNU Mailutils adds Status and X-UID) lists a
// message it kept with its unique id and a larger size: its line is fetched again, and it is no news.
TEST_P(RestartAgainstPeer, AUniqueIdListedAgainWithAnotherSizeIsFetchedAgainAndIsNoNews)
{
    const bool pipelining = GetParam().pipelining;
    const Stored rewritten{"u2", kTwo.header + "Status: RO\r\nX-UID: 2\r\n", 366};
    ScriptedPeer peer({mailbox({kOne, kTwo}, pipelining), mailbox({kOne, rewritten}, pipelining)}, kPeer,
                      110);
    account(1, "Hjem", kPeer, "ole", "pw");
    checkPost();
    restartWith("ole");
    checkPost();
    expectNoBox();
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{kLineOne, kLineTwo}));
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.transcript(1),
              "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nLIST\r\nTOP 2 0\r\nQUIT\r\n");
    EXPECT_TRUE(bodies().empty()) << "the same unique id is the same message";
}

TEST_F(Restart, AStoredLineShownWithoutALogInIsDeletedWithThePasswordOfItsRow)
{
    // After the restart the first row logs in, and the server asks for a pause before the next log-in,
    // but the check fails on the way. A second row that names the mailbox is included from the next
    // tick on: it may not log in yet, and shows the account's last listing, the stored one, whose lines
    // hold no password. (A mailbox named in two rows is checked once for both: the rows meet the pace
    // in two checks.)
    ScriptedPeer peer(
        {mailbox({kOne, kTwo}, false),
         mailbox({kOne, kTwo, kThree}, false,
                 {{"CAPA", "+OK\r\nUIDL\r\nLOGIN-DELAY 900\r\n.\r\n"}, {"TOP 3 0", "-ERR not now\r\n"}}),
         mailbox({kOne, kTwo, kThree}, false)},
        kPeer, 110);
    account(1, "Hjem", kPeer, "ole", "pw");
    checkPost();
    restartWith("ole");
    timedCheck();
    ASSERT_EQ(lines().size(), 1u) << "the failed check's line";
    ASSERT_TRUE(peer.waitFinished(2));
    account(2, "Hjem igen", kPeer, "ole", "pw");
    timedCheck();
    const std::vector<QString> shown = unicodeLines();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(std::vector<QString>(shown.begin() + 1, shown.end()),
              (std::vector<QString>{kLineOne, kLineTwo}));
    EXPECT_EQ(peer.connections(), 2) << "the pace holds: no log-in";
    ASSERT_NE(form1->LineAt(2), nullptr);
    ASSERT_TRUE(form1->LineAt(2)->message.has_value());
    EXPECT_EQ(accountOf(*form1->LineAt(2)->message).password, "") << "a stored line, as the case means";

    deleteLine(2);
    EXPECT_TRUE(boxes(DialogKind::ShowMessage).empty()) << boxes(DialogKind::ShowMessage)[0].text;
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{shown[0], kLineOne}));
    ASSERT_TRUE(peer.waitFinished(3));
    EXPECT_EQ(peer.transcript(2), "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nDELE 2\r\nQUIT\r\n");
}

TEST_F(Restart, WhereTheServerRefusesListEachSizeComesFromListN)
{
    // A server of RFC 1939 alone refuses LIST for the whole mailbox: each cached message's size is
    // asked for on its own, and the message whose size differs is fetched (its line is the server's
    // now, though it is no news).
    const Stored reused{"u2", "From: d@x\r\nSubject: Ny med gammelt id\r\n", 999};
    const PeerReply refused{"LIST", "-ERR not supported\r\n"};
    ScriptedPeer peer({mailbox({kOne, kTwo}, false, {refused}), mailbox({kOne, reused}, false, {refused})},
                      kPeer, 110);
    account(1, "Hjem", kPeer, "ole", "pw");
    checkPost();
    restartWith("ole");
    checkPost();
    expectNoBox();
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{kLineOne, QStringLiteral("d@x  Ny med gammelt id")}));
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.transcript(1),
              "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nLIST\r\nLIST 1\r\nLIST 2\r\n"
              "TOP 2 0\r\nLIST 2\r\nQUIT\r\n");
    EXPECT_TRUE(bodies().empty()) << "the same unique id is the same message";
}

INSTANTIATE_TEST_SUITE_P(Servers, RestartAgainstPeer,
                         ::testing::Values(ServerCase{"WithoutPipelining", false},
                                           ServerCase{"WithPipelining", true}),
                         CaseName());

TEST_F(Restart, MailThatCameWhileClosedIsAnnouncedOnceAndANewAccountIsSilent)
{
    DovecotFixture dovecot{kDovecot, 110};
    dovecot.addUser("alice", "secret");
    dovecot.addUser("bob", "hemmelig");
    dovecot.addMessage("alice", message("En"));
    dovecot.addMessage("alice", message("To"));
    dovecot.addMessage("bob", message("Til Bob"));
    BREVKIG_START_DOVECOT(dovecot);
    account(1, "Alice", kDovecot, "alice", "secret");
    checkPost();
    expectNoBox();
    const std::vector<std::string> before = lines();
    ASSERT_EQ(before.size(), 2u);

    // Nothing new: the same lines, and Dovecot is asked for no header.
    restart();
    account(1, "Alice", kDovecot, "alice", "secret");
    checkPost();
    expectNoBox();
    EXPECT_EQ(lines(), before);
    EXPECT_TRUE(bodies().empty());
    // Dovecot logs what each session asked for when it ends: the first fetched two headers.
    const auto logouts = [&] {
        const std::string log = dovecot.log();
        std::vector<std::string> found;
        for (std::size_t at = log.find("Logged out "); at != std::string::npos;
             at = log.find("Logged out ", at + 1))
            found.push_back(log.substr(at + 11, log.find(',', at) - at - 11));
        return found;
    };
    EXPECT_TRUE(eventually([&] { return logouts().size() == 2; })) << dovecot.log();
    const std::vector<std::string> sessions = logouts();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].substr(0, 6), "top=2/");
    EXPECT_EQ(sessions[1], "top=0/0");

    // Mail comes while the program is closed; Bob's account is new in the table since.
    restart();
    dovecot.addMessage("alice", message("Tre"));
    dovecot.addMessage("bob", message("Endnu en til Bob"));
    account(1, "Alice", kDovecot, "alice", "secret");
    account(2, "Bob", kDovecot, "bob", "hemmelig");
    timedCheck();
    expectNoBox();
    EXPECT_EQ(bodies(), std::vector<QString>{QStringLiteral("ole@example.dk: Tre")});
    ASSERT_EQ(lines().size(), 5u);
    timedCheck();
    checkPost();
    EXPECT_EQ(bodies().size(), 1u) << "announced once";

    // The cached line of a real server's message is deleted.
    restart();
    account(1, "Alice", kDovecot, "alice", "secret");
    checkPost();
    const std::vector<std::string> listed = lines();
    ASSERT_EQ(listed.size(), 3u);
    deleteLine(0);
    expectNoBox();
    EXPECT_EQ(lines(), (std::vector<std::string>{listed[1], listed[2]}));
    const auto left = dovecot.messages("alice");
    EXPECT_EQ(left.size(), 2u);
    for (const auto& [name, content] : left)
        EXPECT_EQ(content.find("Subject: En\r\n"), std::string::npos)
            << "the first message is the one deleted";
}

namespace
{
struct BadFile
{
    const char* name;
    std::string (*make)(const std::string& good);
};

std::ostream& operator<<(std::ostream& out, const BadFile& c)
{
    return out << c.name;
}

class RestartWithBadFile : public Restart, public ::testing::WithParamInterface<BadFile>
{
};
} // namespace

TEST_P(RestartWithBadFile, IsAFullFetchWithoutABoxOrAnAnnouncementAndTheFileIsReplaced)
{
    ScriptedPeer peer({mailbox({kOne, kTwo}, false), mailbox({kOne, kTwo, kThree}, false)}, kPeer, 110);
    account(1, "Hjem", kPeer, "ole", "pw");
    checkPost();
    // The file is written by the time the windows are closed.
    restart();
    const std::string path = ListingsFile(folder.path().toStdString()).path();
    const std::string good = readFile(path);
    ASSERT_FALSE(good.empty());
    if (std::string(GetParam().name) == "Oversized")
        std::filesystem::resize_file(path, kMostListingsBytes + 1);
    else
        writeFile(path, GetParam().make(good));

    restartWith("ole");
    checkPost();
    expectNoBox();
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{kLineOne, kLineTwo, kLineThree}));
    ASSERT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.transcript(1),
              "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nLIST\r\nTOP 1 0\r\nTOP 2 0\r\n"
              "TOP 3 0\r\nQUIT\r\n");
    EXPECT_TRUE(bodies().empty()) << "without a listing to compare with, nothing is news";
    restart();
    EXPECT_EQ(storedUids(kPeer, "ole"), (std::vector<std::string>{"u1", "u2", "u3"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartWithBadFile,
    ::testing::Values(BadFile{"Empty", [](const std::string&) { return std::string(); }},
                      BadFile{"Truncated",
                              [](const std::string& good) { return good.substr(0, good.size() / 2); }},
                      BadFile{"Damaged",
                              [](const std::string& good) {
                                  std::string bad = good;
                                  bad[bad.find("Et")] = 'X';
                                  return bad;
                              }},
                      BadFile{"FutureVersion",
                              [](const std::string& good) {
                                  std::string bad = good;
                                  bad[8] = static_cast<char>(kListingsVersion + 1);
                                  return bad;
                              }},
                      BadFile{"Oversized", [](const std::string& good) { return good; }}),
    CaseName());

TEST_F(Restart, ACacheFolderThatCannotBeWrittenCostsNothingVisible)
{
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const ScopedVariable xdg("XDG_CACHE_HOME", cache.path().toStdString());
    // A file where the folder would be: no mode keeps root out, this does.
    writeFile(cache.path().toStdString() + "/brevkig", "");
    ScriptedPeer peer({mailbox({kOne}, false), mailbox({kOne, kTwo}, false), mailbox({kOne, kTwo}, false)},
                      kPeer, 110);
    restartWith("ole");
    checkPost();
    checkPost();
    expectNoBox();
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{kLineOne, kLineTwo}));
    EXPECT_EQ(bodies(), std::vector<QString>{QString::fromUtf8("S\u00f8ren &lt;s@x&gt;: M\u00f8de")})
        << "new mail is announced within the run as ever";
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    restartWith("ole");
    checkPost();
    expectNoBox();
    EXPECT_EQ(unicodeLines(), (std::vector<QString>{kLineOne, kLineTwo}));
    ASSERT_TRUE(peer.waitFinished(3));
    EXPECT_NE(peer.transcript(2).find("TOP 1 0"), std::string::npos) << "nothing was kept";
}
