// The main job end to end: the real windows (offscreen) against a real POP3 server (Dovecot) and,
// for replies no real server sends, the scripted peer. The main window's client always uses port
// 110, so each server gets a loopback address of its own.
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <tuple>

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "config/AccountFile.h"
#include "gui/EnvelopeIcon.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/ListBox.h"
#include "platform/widgets/StatusBar.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
// Account A's server; deleteAsAnotherClient connects here as well.
constexpr char kServerA[] = "127.0.0.2";
constexpr char kServerB[] = "127.0.0.3";
// The exact text of the box that every failed deletion shows.
constexpr char kFailure[] = "Ups! det virkede vidst stadig ikke. Back to the drawingboard";

// Builds a whole message with CRLF line ends and an empty line before the body. From, Subject and
// Message-ID come from the caller, so messages stored in one mailbox stay distinct.
std::string message(const std::string& from, const std::string& subject, const std::string& id)
{
    return "From: " + from + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
           ">\r\nTo: ole@example.dk\r\n\r\nHej Ole,\r\nvi ses.\r\n";
}

// A list row as the window shows it: the sender, two spaces, then the subject, e.g. "a@x  Et".
std::string line(const std::string& from, const std::string& subject)
{
    return from + "  " + subject;
}

// A message as a server stores it, for the summary cache's cases.
struct Stored
{
    // The unique id that UIDL reports for the message.
    std::string uid;
    std::string header; // the header lines, line ends included
    // The octet count that LIST reports for the message.
    int size = 0;
};

// A mailbox holding `messages`, numbered from 1 in this order. With pipelining its CAPA lists
// PIPELINING and it answers LIST without an argument; without, it refuses both, as a server of RFC
// 1939 alone does.
PeerScript storedMailbox(const std::vector<Stored>& messages, bool pipelining)
{
    // STAT reports the message count but a fixed 900 octets, whatever the sizes add up to.
    std::vector<PeerReply> table = {
        {"USER", "+OK\r\n"},
        {"PASS", "+OK\r\n"},
        {"STAT", "+OK " + std::to_string(messages.size()) + " 900\r\n"},
        {"QUIT", "+OK bye\r\n", PeerReply::Close},
    };
    std::string uidl = "+OK\r\n";
    std::string sizes = "+OK\r\n";
    // Message i is numbered i + 1. With three messages, UIDL lists "1 u1", "2 u2" and "3 u3", and
    // each message gets its own TOP n 0 and LIST n reply.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string size = std::to_string(messages[i].size);
        uidl += n + " " + messages[i].uid + "\r\n";
        sizes += n + " " + size + "\r\n";
        // The header is followed by the empty line that ends it and by the lone dot that ends a
        // multi-line reply.
        table.push_back({"TOP " + n + " 0", "+OK\r\n" + messages[i].header + "\r\n.\r\n"});
        table.push_back({"LIST " + n, "+OK " + n + " " + size + "\r\n"});
    }
    table.push_back({"UIDL", uidl + ".\r\n"});
    // Without pipelining the table has no CAPA entry and no bare LIST entry. The client then falls
    // back to LIST n, which the non-pipelined transcripts below expect.
    if (pipelining) {
        table.push_back({"CAPA", "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"});
        table.push_back({"LIST", sizes + ".\r\n"});
    }
    return PeerScript().send("+OK ready\r\n").replies(table);
}

// The fixture also derives from RunningWindows. SetUp only stops the test early when folder is not
// valid.
class CheckCycle : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.valid()); }

    // The subjects of the messages left in the user's maildir, in no particular order.
    static std::multiset<std::string> subjectsLeft(const DovecotFixture& dovecot, const std::string& user)
    {
        // A multiset, so two messages that share a subject are both counted.
        std::multiset<std::string> subjects;
        for (const auto& [name, content] : dovecot.messages(user)) {
            const size_t at = content.find("Subject: ");
            // The subject runs from after the 9 characters of "Subject: " to the next CRLF;
            // "Subject: Tre\r\n" gives "Tre".
            subjects.insert(content.substr(at + 9, content.find("\r\n", at) - at - 9));
        }
        return subjects;
    }

    // Reads each row as Unicode, unlike lines(), so decoded non-ASCII senders and subjects can be
    // compared as QStrings.
    std::vector<QString> unicodeLines() const
    {
        std::vector<QString> shown;
        for (int row = 0; row < form1->ListBox1->ItemCount(); ++row)
            shown.push_back(form1->ListBox1->ItemUnicodeText(row));
        return shown;
    }

    // What the lines stand for, without the account (its user differs between the cases compared).
    std::vector<std::tuple<int, std::string, HeaderDigest, HeaderDigest, int>> identities() const
    {
        // The fields are the number, uid, message-id digest, header digest and byte count.
        std::vector<std::tuple<int, std::string, HeaderDigest, HeaderDigest, int>> shown;
        // Walks rows until LineAt returns null. Rows without a message, such as failure lines or
        // "No Messages", add nothing.
        for (int row = 0; form1->LineAt(row); ++row) {
            const std::optional<MessageIdentity>& m = form1->LineAt(row)->message;
            if (m)
                shown.emplace_back(m->number, m->uid, m->messageId, m->headers, m->bytes);
        }
        return shown;
    }

    // The log-ins Dovecot has logged for the user so far.
    static int logIns(const DovecotFixture& dovecot, const std::string& user)
    {
        const std::string log = dovecot.log();
        const std::string mark = "Login: user=<" + user + ">";
        int found = 0;
        // Each search restarts one character past the last hit, so every log-in line is counted
        // once.
        for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            ++found;
        return found;
    }

    // Another mail program deletes alice's message n on account A behind the list's back.
    static void deleteAsAnotherClient(std::int32_t n)
    {
        // A client of its own, so the window's connection is untouched. The tests that call this
        // expect the message to be gone once it returns.
        TNMPOP3 other;
        other.Host = kServerA;
        other.UserID = "alice";
        other.Password = "secret";
        other.Connect();
        other.DeleteMailMessage(n);
        other.Disconnect();
    }
};
} // namespace

TEST_F(CheckCycle, NoIncludedRowMeansNoTrafficAndAZeroTotal)
{
    // The peer greets and then stays silent, so a check that reached it would stall; zero
    // connections shows none did.
    ScriptedPeer peer(PeerScript().send("+OK ready\r\n").silence(), kServerA, 110);
    // None of "j", " J" or "Ja" counts as included, so the check contacts no server and the total
    // is 0.
    account(1, "Hjem", kServerA, "ole", "pw", "j");
    account(2, "Job", kServerA, "ole", "pw", " J");
    account(3, "Klub", kServerA, "ole", "pw", "Ja");
    timedCheck();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(panel(0), "Venter...");
    EXPECT_EQ(panel(1), "Der er 0 beskeder til afhentning.");
    EXPECT_EQ(sounds.starts().size(), 0u);
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(CheckCycle, ListsEveryIncludedMailboxInTableOrder)
{
    DovecotFixture dovecot(kServerA, 110);
    dovecot.addUser("alice", "secret");
    dovecot.addUser("bob", "hemmelig");
    dovecot.addMessage("alice", message("ole@example.dk",
                                        "M\xf8"
                                        "de i morgen",
                                        "1@example.dk"));
    dovecot.addMessage("alice", message("Kaj <kaj@example.dk>", "Frokost", "2@example.dk"));
    BREVKIG_START_DOVECOT(dovecot);

    account(2, "Alice", kServerA, "alice", "secret");
    account(7, "Bob", kServerA, "bob", "hemmelig");
    // With CheckBox2 set, the isVisible assertion below shows that the timed check raised the
    // window.
    form1->CheckBox2->setChecked(true);
    timedCheck();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    // Rows 2 and 7 are checked in table order: alice's two lines, then "No Messages" for bob's
    // empty mailbox.
    EXPECT_EQ(lines(), (std::vector<std::string>{line("ole@example.dk", "M\xf8"
                                                                        "de i morgen"),
                                                 line("Kaj <kaj@example.dk>", "Frokost"), "No Messages"}));
    EXPECT_EQ(panel(0), "Venter...");
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    // One sound for the check that found mail.
    EXPECT_EQ(sounds.starts().size(), 1u);
    EXPECT_TRUE(form1->isVisible()) << "\"\xc5"
                                       "ben ved ny post\" brings the window forward";
    EXPECT_EQ(dovecot.messages("alice").size(), 2u) << "a check deletes nothing";

    // The manual check: the same list, the same report, but it never brings the window forward. A
    // mailbox named in two rows is checked once (two log-ins at once would meet the server's lock), and
    // its lines and count show for each row.
    EXPECT_TRUE(eventually([&] { return logIns(dovecot, "alice") == 1; })) << dovecot.log();
    // Hidden, so a manual check that raised the window would show here.
    form1->hide();
    // Row 9 names the same mailbox as row 2.
    account(9, "Alice igen", kServerA, "alice", "secret");
    checkPost();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    EXPECT_EQ(lines(), (std::vector<std::string>{line("ole@example.dk", "M\xf8"
                                                                        "de i morgen"),
                                                 line("Kaj <kaj@example.dk>", "Frokost"), "No Messages",
                                                 line("ole@example.dk", "M\xf8"
                                                                        "de i morgen"),
                                                 line("Kaj <kaj@example.dk>", "Frokost")}));
    // Two messages counted once for each of the two rows gives 4.
    EXPECT_EQ(panel(1), "Der er 4 beskeder til afhentning.") << "the mailbox's count for each of its rows";
    EXPECT_EQ(sounds.starts().size(), 2u);
    EXPECT_FALSE(form1->isVisible());
    // Dovecot logs each log-in as it takes it: one more for the two rows, and none comes after.
    EXPECT_TRUE(eventually([&] { return logIns(dovecot, "alice") == 2; })) << dovecot.log();
    // For 300 ms no third log-in may appear.
    EXPECT_FALSE(eventually([&] { return logIns(dovecot, "alice") > 2; }, 300))
        << "a mailbox named twice is checked twice\n"
        << dovecot.log();
    // Each row's lines are the mailbox's own: either can delete its message.
    ASSERT_NE(form1->LineAt(4), nullptr);
    ASSERT_TRUE(form1->LineAt(4)->message);
    EXPECT_EQ(accountOf(*form1->LineAt(4)->message).user, "alice");
    // Both copies carry the same header digest, since they stand for one message.
    EXPECT_EQ(form1->LineAt(4)->message->headers, form1->LineAt(1)->message->headers);
}

TEST_F(CheckCycle, ACountBelowZeroAddsNothingToTheTotal)
{
    const std::vector<Stored> three = {{"u1", "From: a@x\r\nSubject: Et\r\n", 300},
                                       {"u2", "From: b@x\r\nSubject: To\r\n", 300},
                                       {"u3", "From: c@x\r\nSubject: Tre\r\n", 300}};
    // A mailbox of three 300-octet messages, without pipelining.
    ScriptedPeer full(storedMailbox(three, false), kServerA, 110);
    // STAT on the second server claims -5 messages.
    ScriptedPeer negative(mailbox({{"STAT", "+OK -5 0\r\n"}}), kServerB, 110);
    account(1, "Fuld", kServerA, "ole", "pw");
    account(2, "Negativ", kServerB, "ole", "pw");
    timedCheck();
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    // The negative mailbox shows "No Messages" and adds nothing, so the total stays at the full
    // mailbox's 3.
    EXPECT_EQ(lines(), (std::vector<std::string>{line("a@x", "Et"), line("b@x", "To"), line("c@x", "Tre"),
                                                 "No Messages"}));
    EXPECT_EQ(panel(0), "Venter...");
    EXPECT_EQ(panel(1), "Der er 3 beskeder til afhentning.");
    EXPECT_EQ(sounds.starts().size(), 1u);
}

TEST_F(CheckCycle, AnEmptyUserNameFailsThatAccountBeforeAnyConnectionAndTheNextIsChecked)
{
    // mailbox() holds the two messages shown as "a@x  Et" and "b@x  To".
    ScriptedPeer peer(mailbox(), kServerA, 110);
    // The empty user name fails this row before any connection is made.
    account(1, "Tom", kServerA, "", "pw");
    account(2, "Hjem", kServerA, "ole", "pw");
    timedCheck();
    EXPECT_TRUE(dialogs::shown().empty()) << "a timed check opens no box";
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Kontoen \xABTom\xBB kunne ikke checkes: Authentication failed.",
                                        "a@x  Et", "b@x  To"}));
    EXPECT_EQ(panel(0), "Venter...");
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    EXPECT_EQ(sounds.starts().size(), 1u);
    // Only the second row's check connected, so the failure cost no connection.
    EXPECT_EQ(peer.connections(), 1) << "only the second row's account was connected to";
    EXPECT_EQ(form1->LineAt(0)->message, std::nullopt) << "the failure's line stands for no message";

    // "Check post" ends with the failure in one box, exactly as it always read.
    checkPost();
    // A manual check shows its failure as a single error box, with caption "Brevkig" and MB_OK |
    // MB_ICONERROR.
    const auto errors = boxes(DialogKind::ErrorBox);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, "Authentication failed.");
    EXPECT_EQ(errors[0].caption, "Brevkig");
    EXPECT_EQ(errors[0].flags, MB_OK | MB_ICONERROR);
    // The list is rebuilt, not appended to: again one failure line and two message lines.
    EXPECT_EQ(lines().size(), 3u);
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
}

TEST_F(CheckCycle, SletPostDeletesExactlyTheSelectedMessage)
{
    DovecotFixture dovecot(kServerA, 110);
    dovecot.addUser("alice", "secret");
    // Three messages whose subjects "En", "To" and "Tre" tell them apart in subjectsLeft.
    for (const char* s : {"En", "To", "Tre"})
        dovecot.addMessage("alice", message("ole@example.dk", s, std::string(s) + "@x"));
    BREVKIG_START_DOVECOT(dovecot);
    account(1, "Alice", kServerA, "alice", "secret");
    checkPost();
    ASSERT_EQ(lines().size(), 3u);

    ASSERT_EQ(panel(1), "Der er 3 beskeder til afhentning.");

    // Row 1 is "To".
    deleteLine(1);
    EXPECT_TRUE(dialogs::shown().empty()) << "no confirmation, before or after";
    EXPECT_EQ(subjectsLeft(dovecot, "alice"), (std::multiset<std::string>{"En", "Tre"}));
    // The list shows the mailbox as it is now: the other lines once each, in their order.
    const std::vector<std::string> left = {line("ole@example.dk", "En"), line("ole@example.dk", "Tre")};
    EXPECT_EQ(lines(), left);
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    // The tray's tip follows the new total.
    ASSERT_EQ((*tray)->icons().size(), 1u);
    EXPECT_EQ(std::string((*tray)->icons()[0].szTip), "Der er 2 beskeder til afhentning.");

    // No selection deletes nothing; nor does a line whose message is gone from the server, and its
    // failure leaves the list and the total as they were.
    form1->ListBox1->SetItemIndex(-1);
    QTest::mouseClick(form1->Button2, Qt::LeftButton);
    EXPECT_TRUE(dialogs::shown().empty());
    // After the first deletion the server holds En and Tre, so message 2 is now "Tre".
    deleteAsAnotherClient(2);
    deleteLine(1); // "Tre", deleted by the other client
    // Only one failure box, with the fixed failure text.
    EXPECT_EQ(texts(DialogKind::ShowMessage), std::vector<std::string>{kFailure});
    EXPECT_EQ(subjectsLeft(dovecot, "alice"), (std::multiset<std::string>{"En"}));
    // The failed deletion leaves the list unchanged, although "Tre" is gone from the server.
    EXPECT_EQ(lines(), left);
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
}

TEST_F(CheckCycle, ADeletionConnectsWithTheSecurityOfTheAccountItsLineCameFrom)
{
    // A third loopback address, for the TLS server.
    constexpr char kSecure[] = "127.0.0.97";
    QTemporaryDir certFolder;
    TestCertificates certificates(certFolder.path().toStdString());
    const TestCertificates::Server cert = certificates.server("server", kSecure);
    ::setenv("SSL_CERT_FILE", certificates.caFile().c_str(), 1);
    DovecotFixture secure(kSecure, 110);
    secure.enableTls(cert.certFile, cert.keyFile);
    secure.addUser("alice", "secret");
    for (const char* s : {"En", "To"})
        secure.addMessage("alice", message("ole@example.dk", s, std::string(s) + "@x"));
    BREVKIG_START_DOVECOT(secure);
    DovecotFixture plain(kServerB, 110);
    plain.addUser("bob", "hemmelig");
    plain.addMessage("bob", message("kaj@example.dk", "Tre", "3@x"));
    BREVKIG_START_DOVECOT(plain);

    account(1, "Sikker", std::string("pop3s://") + kSecure, "alice", "secret");
    account(2, "Plain", kServerB, "bob", "hemmelig");
    checkPost();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    ASSERT_EQ(lines().size(), 3u);

    // The client last held the plain account; the line's own account is the secure one.
    deleteLine(1);
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(subjectsLeft(secure, "alice"), (std::multiset<std::string>{"En"}));
    EXPECT_EQ(plain.messages("bob").size(), 1u);
    std::string log;
    // Polls for up to 500 × 10 ms until a second alice log-in appears; find and rfind differ only
    // once two exist.
    for (int i = 0; i < 500; ++i) {
        log = secure.log();
        if (log.find("Login: user=<alice>") != log.rfind("Login: user=<alice>"))
            break;
        QTest::qWait(10);
    }
    // Counts every alice log-in and requires ", TLS" on each one's log line.
    int logins = 0;
    for (std::size_t at = log.find("Login: user=<alice>"); at != std::string::npos;
         at = log.find("Login: user=<alice>", at + 1)) {
        ++logins;
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(", TLS"), std::string::npos) << log;
    }
    EXPECT_EQ(logins, 2) << "the check and the deletion, both over TLS";
}

TEST_F(CheckCycle, SletPostFollowsTheMessageWhenTheMailboxChangedUnderTheList)
{
    DovecotFixture dovecot(kServerA, 110);
    dovecot.addUser("alice", "secret");
    std::vector<std::string> names;
    for (const char* s : {"En", "To", "Tre"})
        names.push_back(dovecot.addMessage("alice", message("ole@example.dk", s, std::string(s) + "@x")));
    BREVKIG_START_DOVECOT(dovecot);
    account(1, "Alice", kServerA, "alice", "secret");
    checkPost();
    ASSERT_EQ(lines().size(), 3u);

    // Another client deletes message 1: "To" is message 1 on the server now.
    deleteAsAnotherClient(1);
    ASSERT_EQ(subjectsLeft(dovecot, "alice"), (std::multiset<std::string>{"To", "Tre"}));
    // "To" was number 2 at the check and is number 1 now.
    deleteLine(1); // the line shows "To"
    EXPECT_TRUE(boxes(DialogKind::ShowMessage).empty());
    // Only "Tre" is left, so the deletion followed the message, not its old number.
    EXPECT_EQ(subjectsLeft(dovecot, "alice"), (std::multiset<std::string>{"Tre"}));
}

TEST_F(CheckCycle, SletPostUsesTheAccountOfTheSelectedLine)
{
    DovecotFixture first(kServerA, 110);
    DovecotFixture second(kServerB, 110);
    first.addUser("alice", "secret");
    second.addUser("alice", "andet");
    first.addMessage("alice", message("a@example.dk", "Fra A", "a1@x"));
    for (const char* s : {"B1", "B2", "B3"})
        second.addMessage("alice", message("b@example.dk", s, std::string(s) + "@x"));
    BREVKIG_START_DOVECOT(first);
    BREVKIG_START_DOVECOT(second);
    account(1, "A", kServerA, "alice", "secret");
    account(2, "B", kServerB, "alice", "andet");
    checkPost();
    // One line from A and three from B.
    ASSERT_EQ(lines().size(), 4u);
    ASSERT_EQ(panel(1), "Der er 4 beskeder til afhentning.");

    // Row 2 is B2.
    deleteLine(2); // the second line of the second account
    EXPECT_TRUE(boxes(DialogKind::ShowMessage).empty());
    EXPECT_EQ(lines(), (std::vector<std::string>{line("a@example.dk", "Fra A"), line("b@example.dk", "B1"),
                                                 line("b@example.dk", "B3")}));
    EXPECT_EQ(panel(1), "Der er 3 beskeder til afhentning.");
    EXPECT_EQ(subjectsLeft(second, "alice"), (std::multiset<std::string>{"B1", "B3"}));
    EXPECT_EQ(first.messages("alice").size(), 1u);

    // The client last spoke to B, so deleting row 0 must reconnect to A with A's password.
    ASSERT_EQ(form1->NMPOP31.Host, kServerB) << "the client holds the account used last";
    deleteLine(0); // a line of the first account
    EXPECT_TRUE(boxes(DialogKind::ShowMessage).empty());
    EXPECT_TRUE(first.messages("alice").empty());
    EXPECT_EQ(lines(), (std::vector<std::string>{line("b@example.dk", "B1"), line("b@example.dk", "B3")}));
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");

    // A "No Messages" line stands for nothing: selecting it deletes nothing and says nothing.
    checkPost();
    // A's mailbox is now empty, so its row shows "No Messages" ahead of B's lines.
    ASSERT_EQ(lines(), (std::vector<std::string>{"No Messages", line("b@example.dk", "B1"),
                                                 line("b@example.dk", "B3")}));
    deleteLine(0);
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(second.messages("alice").size(), 2u);
}

TEST_F(CheckCycle, ARefusedDeleShowsTheFailureAndLeavesNoConnectionBehind)
{
    // The mailbox refuses every DELE.
    ScriptedPeer peer(mailbox({{"DELE", "-ERR no such message\r\n"}}), kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "pw");
    checkPost();
    ASSERT_EQ(lines().size(), 2u);
    deleteLine(1);
    ASSERT_EQ(boxes(DialogKind::ShowMessage).size(), 1u);
    EXPECT_EQ(boxes(DialogKind::ShowMessage)[0].text, kFailure);
    EXPECT_EQ(boxes(DialogKind::ShowMessage)[0].caption, "Brevkig");
    EXPECT_FALSE(form1->NMPOP31.Connected) << "dropped without QUIT, so nothing marked is deleted";
    // Waits until the second connection, the deletion, has ended.
    EXPECT_TRUE(peer.waitFinished(2));
    // The server's unique ids confirm the message: the deletion reads no header.
    EXPECT_EQ(peer.transcript(1), "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nDELE 2\r\n");

    // The next check logs in as if nothing had happened.
    timedCheck();
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
}

TEST_F(CheckCycle, AFailureInsideTheListFillLeavesTheNextCheckWorking)
{
    // Two scripted connections: the first refuses TOP 2 0 partway through the list fill, the
    // second is the plain mailbox.
    ScriptedPeer peer({mailbox({{"TOP 2 0", "-ERR message is gone\r\n"}}), mailbox()}, kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "pw");
    form2->SetCell(ColName, 1, "Hjem");
    timedCheck();
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "a@x  Et", "Kontoen \xABHjem\xBB kunne ikke checkes: -ERR message is gone"}))
        << "the lines added before the failure stay, and the failure's line follows them";
    EXPECT_EQ(panel(0), "Venter...");
    // Nothing is counted for the failed account, and no sound plays.
    EXPECT_EQ(panel(1), "Der er 0 beskeder til afhentning.") << "nothing is counted for a failed account";
    EXPECT_EQ(sounds.starts().size(), 0u);
    EXPECT_FALSE(form1->NMPOP31.Connected);
    // The failed session ends without QUIT.
    EXPECT_EQ(peer.transcript(0).find("QUIT"), std::string::npos);

    // The second script serves this check, so the client must not still count itself as connected.
    timedCheck();
    EXPECT_TRUE(dialogs::shown().empty()) << "no \"Already connected\"";
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
}

TEST_F(CheckCycle, WithoutUniqueIdsTheHeadersIdentifyTheMessage)
{
    // UIDL is refused, so ids cannot name the messages.
    ScriptedPeer peer(mailbox({{"UIDL", "-ERR UIDL not supported\r\n"}}), kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "pw");
    checkPost();
    ASSERT_EQ(lines(), (std::vector<std::string>{"a@x  Et", "b@x  To"}));
    deleteLine(1);
    EXPECT_TRUE(boxes(DialogKind::ShowMessage).empty());
    EXPECT_TRUE(peer.waitFinished(2));
    // The session ends DELE 2 then QUIT, unlike the refused-DELE case, which drops the line
    // without QUIT.
    EXPECT_NE(peer.transcript(1).find("DELE 2\r\nQUIT\r\n"), std::string::npos);
}

TEST_F(CheckCycle, TicksAndClicksDuringARunNeitherDisturbItNorEmptyTheList)
{
    // The second connection holds its greeting back until the test lets it go.
    ScriptedPeer peer({mailbox(), PeerScript()
                                      .hold()
                                      .send("+OK POP3 ready\r\n")
                                      .replies({{"USER", "+OK\r\n"},
                                                {"PASS", "+OK\r\n"},
                                                {"STAT", "+OK 0 0\r\n"},
                                                {"QUIT", "+OK bye\r\n", PeerReply::Close}})},
                      kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "pw");
    checkPost();
    ASSERT_EQ(lines().size(), 2u);
    // Row 0 is selected so the nested Button2 click would have a line to delete.
    form1->ListBox1->SetItemIndex(0);

    bool nestedRan = false;
    int linesDuringRun = -1;
    // Fires 100 ms in, while checkPost waits for the held greeting.
    QTimer::singleShot(100, form1.get(), [&] {
        guarded([&] { form1->Timer1Timer(form1.get()); }); // a tick, as the timer runs it
        QTest::mouseClick(form1->Button1, Qt::LeftButton);
        QTest::mouseClick(form1->Button2, Qt::LeftButton);
        linesDuringRun = form1->ListBox1->ItemCount();
        nestedRan = true;
        peer.release();
    });
    checkPost(); // waits for the held greeting; the handlers above run inside that wait
    EXPECT_TRUE(nestedRan);
    // The running check empties the list at its start; the nested tick and clicks neither refill
    // it nor act on it.
    EXPECT_EQ(linesDuringRun, 0) << "the running check had emptied the list; nothing refilled it";
    EXPECT_EQ(lines(), std::vector<std::string>{"No Messages"});
    EXPECT_TRUE(dialogs::shown().empty());
    // Only the two checks connected.
    EXPECT_EQ(peer.connections(), 2) << "no nested log-in and no deletion";
}

TEST_F(CheckCycle, AMessageListedBeforeIsNotFetchedAgainAndShowsAsAFreshFetchWould)
{
    const Stored one{"u1", "From: a@x\r\nSubject: Et\r\nMessage-ID: <1@x>\r\n", 301};
    const Stored two{"u2",
                     "From: =?UTF-8?Q?S=C3=B8ren?= <s@x>\r\nSubject: =?utf-8?b?TcO4ZGU=?=\r\n"
                     "Message-ID: <2@x>\r\n",
                     302};
    // A subject folded over two encoded words, which the list shows joined as lineThree.
    const Stored three{"u3", "From: c@x\r\nSubject: =?UTF-8?Q?Bl=C3=A5?=\r\n =?UTF-8?Q?b=C3=A6r?=\r\n", 303};
    const Stored four{"u4", "From: d@x\r\nSubject: Fire\r\nMessage-ID: <4@x>\r\n", 304};
    struct Case
    {
        const char* name;
        bool pipelining;
        // Each case's own users: the cache lasts as long as the window.
        std::string user;
        std::string otherUser;
        // What the second check sends after STAT, once message 1 is gone and message 4 has come.
        const char* secondCheck;
        // What a check sends after STAT when nothing is new: without pipelining LIST would cost a round
        // trip of its own, and a cached message keeps its size.
        const char* nothingNew;
    };
    for (const Case& c : {
             // With pipelining, the second check sends UIDL, a bare LIST and TOP only for the new
             // u4, now number 3. Without pipelining it also sends LIST 1, LIST 2 and LIST 3; a
             // nothing-new check sends only UIDL.
             Case{"server with PIPELINING", true, "ole", "ole2", "UIDL\r\nLIST\r\nTOP 3 0\r\nQUIT\r\n",
                  "UIDL\r\nLIST\r\nQUIT\r\n"},
             Case{"server of RFC 1939 alone", false, "per", "per2",
                  "UIDL\r\nLIST\r\nLIST 1\r\nLIST 2\r\nTOP 3 0\r\nLIST 3\r\nQUIT\r\n", "UIDL\r\nQUIT\r\n"},
         }) {
        SCOPED_TRACE(c.name);
        // One script per connection, in order: the first check, the second check after u1 left and
        // u4 came, the other user's check, the user's check with u1 back, and a check with nothing
        // new.
        ScriptedPeer peer({storedMailbox({one, two, three}, c.pipelining),
                           storedMailbox({two, three, four}, c.pipelining),
                           storedMailbox({two, three, four}, c.pipelining),
                           storedMailbox({one, two}, c.pipelining), storedMailbox({one, two}, c.pipelining)},
                          kServerA, 110);
        account(1, "Hjem", kServerA, c.user, "pw");
        checkPost();
        ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
        const QString lineOne = QStringLiteral("a@x  Et");
        // Decoded from the encoded words in message two's header.
        const QString lineTwo = QString::fromUtf8("S\u00f8ren <s@x>  M\u00f8de");
        const QString lineThree = QString::fromUtf8("c@x  Bl\u00e5b\u00e6r");
        const QString lineFour = QStringLiteral("d@x  Fire");
        EXPECT_EQ(unicodeLines(), (std::vector<QString>{lineOne, lineTwo, lineThree}));

        checkPost();
        ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
        EXPECT_EQ(unicodeLines(), (std::vector<QString>{lineTwo, lineThree, lineFour}));
        const auto cached = identities();
        ASSERT_TRUE(peer.waitFinished(2));
        EXPECT_EQ(peer.transcript(1), "CAPA\r\nUSER " + c.user + "\r\nPASS pw\r\nSTAT\r\n" + c.secondCheck)
            << "only the message that came is fetched";

        // Another user of the same server has no cache: its check fetches every message, and shows and
        // identifies them as the cached check did.
        account(1, "Hjem", kServerA, c.otherUser, "pw");
        checkPost();
        EXPECT_EQ(unicodeLines(), (std::vector<QString>{lineTwo, lineThree, lineFour}));
        // A fresh fetch yields the same numbers, uids, digests and sizes as the cached summaries.
        EXPECT_EQ(identities(), cached);
        ASSERT_TRUE(peer.waitFinished(3));
        EXPECT_NE(peer.transcript(2).find("TOP 1 0\r\n"), std::string::npos);

        // A message that the last listing no longer held is fetched again when it comes back.
        account(1, "Hjem", kServerA, c.user, "pw");
        checkPost();
        EXPECT_EQ(unicodeLines(), (std::vector<QString>{lineOne, lineTwo}));
        ASSERT_TRUE(peer.waitFinished(4));
        EXPECT_NE(peer.transcript(3).find("TOP 1 0\r\n"), std::string::npos);
        EXPECT_EQ(peer.transcript(3).find("TOP 2 0\r\n"), std::string::npos);
        const auto listed = identities();

        checkPost();
        EXPECT_EQ(unicodeLines(), (std::vector<QString>{lineOne, lineTwo}));
        EXPECT_EQ(identities(), listed);
        ASSERT_TRUE(peer.waitFinished(5));
        EXPECT_EQ(peer.transcript(4), "CAPA\r\nUSER " + c.user + "\r\nPASS pw\r\nSTAT\r\n" + c.nothingNew);
        // No command the peer received was missing from its table.
        EXPECT_TRUE(peer.mismatches().empty());
    }
}

TEST_F(CheckCycle, WithoutUniqueIdsEveryCheckFetchesEveryMessage)
{
    // The two-message mailbox without UIDL: nothing tells a message apart from a new one with the
    // same headers, so nothing is cached.
    ScriptedPeer peer(mailbox({{"UIDL", "-ERR not here\r\n"}}), kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "pw");
    checkPost();
    checkPost();
    EXPECT_EQ(lines(), (std::vector<std::string>{"a@x  Et", "b@x  To"}));
    ASSERT_TRUE(peer.waitFinished(2));
    // Even the second check fetches both headers.
    EXPECT_EQ(peer.transcript(1),
              "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\nUIDL\r\nLIST\r\nTOP 1 0\r\nLIST 1\r\nTOP 2 0\r\n"
              "LIST 2\r\nQUIT\r\n");
}

TEST_F(CheckCycle, ListsSendersAndSubjectsAsAReaderExpectsThem)
{
    DovecotFixture dovecot(kServerA, 110);
    dovecot.addUser("alice", "secret");
    struct Case
    {
        const char* header;     // the From and Subject lines as sent, line ends included
        const char* shown;      // the list line, UTF-8
        const char* rawSubject; // what the summary keeps of the subject
    };
    // In order: Q-encoded words; B-encoded words split across a folded line and shown joined;
    // ISO-8859-1 words; raw UTF-8; a four-byte character; a malformed Q word shown as sent; a word
    // broken by a fold, shown raw, and an encoded CRLF, shown as two spaces.
    const std::vector<Case> cases = {
        {"From: =?UTF-8?Q?S=C3=B8ren_=C3=86bel=C3=B8?= <soren@example.dk>\r\n"
         "Subject: =?utf-8?q?M=C3=B8de_i_morgen?=\r\n",
         "S\u00f8ren \u00c6bel\u00f8 <soren@example.dk>  M\u00f8de i morgen",
         " =?utf-8?q?M=C3=B8de_i_morgen?="},
        {"From: kaj@example.dk\r\nSubject: =?UTF-8?B?U8M=?=\r\n =?UTF-8?B?uHJlbg==?=\r\n",
         "kaj@example.dk  S\u00f8ren", " =?UTF-8?B?U8M=?="},
        {"From: =?ISO-8859-1?Q?Gr=E6sk_K=F8kken?= <k@example.dk>\r\nSubject: "
         "=?iso-8859-1?q?=C5bent_hus?=\r\n",
         "Gr\u00e6sk K\u00f8kken <k@example.dk>  \u00c5bent hus", " =?iso-8859-1?q?=C5bent_hus?="},
        {"From: \xC3\x85se <aase@example.dk>\r\nSubject: Bl\xC3\xA5\xC3\xA6r fra \xC5\x81\xC3\xB3"
         "d\xC5\xBA\r\n",
         "\u00c5se <aase@example.dk>  Bl\u00e5\u00e6r fra \u0141\u00f3d\u017a",
         " Bl\xC3\xA5\xC3\xA6r fra \xC5\x81\xC3\xB3"
         "d\xC5\xBA"},
        {"From: ole@example.dk\r\nSubject: =?UTF-8?B?8J+YgA==?= Kage\r\n", "ole@example.dk  \U0001F600 Kage",
         " =?UTF-8?B?8J+YgA==?= Kage"},
        {"From: ole@example.dk\r\nSubject: =?UTF-8?Q?S=ZZren?=\r\n",
         "ole@example.dk  =?UTF-8?Q?S=ZZren?=", " =?UTF-8?Q?S=ZZren?="},
        {"From: =?UTF-8?Q?S=C3\r\n =B8ren?= <s@example.dk>\r\nSubject: =?UTF-8?Q?F=C3=B8r=0D=0Aefter?=\r\n",
         "=?UTF-8?Q?S=C3 =B8ren?= <s@example.dk>  F\u00f8r  efter", " =?UTF-8?Q?F=C3=B8r=0D=0Aefter?="},
    };
    // Each message gets a Message-ID from its index, after the case's header.
    for (std::size_t i = 0; i < cases.size(); ++i)
        dovecot.addMessage("alice", std::string(cases[i].header) + "Message-ID: <" + std::to_string(i) +
                                        "@example.dk>\r\n\r\nHej\r\n");
    BREVKIG_START_DOVECOT(dovecot);
    account(1, "Alice", kServerA, "alice", "secret");
    checkPost();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    ASSERT_EQ(form1->ListBox1->ItemCount(), static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int row = static_cast<int>(i);
        EXPECT_EQ(form1->ListBox1->ItemUnicodeText(row), QString::fromUtf8(cases[i].shown))
            << "message " << i + 1;
        ASSERT_NE(form1->LineAt(row), nullptr);
        ASSERT_TRUE(form1->LineAt(row)->message);
        // The sender as sent: the first line of the case's header, after "From:".
        const std::string header = cases[i].header;
        const std::string rawFrom = header.substr(5, header.find("\r\n") - 5);
        // For the second case rawSubject holds only the first line of the folded subject, so the
        // digest covers the first physical line.
        EXPECT_EQ(form1->LineAt(row)->message->headers, headerDigest(rawFrom, cases[i].rawSubject))
            << "the digest is of the bytes as sent";
    }
}

TEST_F(CheckCycle, TheIconTellsTheLastCheck)
{
    // Three connections: a mailbox with mail, a refused PASS, and an empty mailbox.
    ScriptedPeer peer({mailbox(), mailbox({{"PASS", "-ERR no\r\n"}}), mailbox({{"STAT", "+OK 0 0\r\n"}})},
                      kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "pw");
    ASSERT_EQ((*tray)->icons().size(), 1u);
    // References into the tray's record, read again after each check.
    const NOTIFYICONDATAA& icon = (*tray)->icons()[0];
    const std::string& tooltip = (*tray)->longTips()[0];
    EXPECT_EQ(std::string(icon.szTip), "Brevkig");
    // Before any check the tip is the program name and the icon is the plain one.
    EXPECT_EQ(icon.hIcon, &ApplicationIcon());

    timedCheck();
    EXPECT_EQ(std::string(icon.szTip), "Der er 2 beskeder til afhentning.");
    EXPECT_EQ(icon.hIcon, &MailWaitingIcon()) << "mail waits";
    EXPECT_EQ(tooltip, "") << "the record's tip says it all";

    timedCheck(); // refused log-in
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(std::string(icon.szTip), "Der er 0 beskeder til afhentning.");
    // A failed account gives the warning icon with no mail; the long tip names the account and its
    // failure.
    EXPECT_EQ(icon.hIcon, &NotifyIconFor(false, true)) << "the warning mark, and no mail counted";
    EXPECT_EQ(tooltip, "Der er 0 beskeder til afhentning.\nHjem: Authentication failed.");

    checkPost(); // an empty mailbox
    EXPECT_EQ(std::string(icon.szTip), "Der er 0 beskeder til afhentning.");
    EXPECT_EQ(icon.hIcon, &ApplicationIcon());
    EXPECT_EQ(tooltip, "") << "recovered";

    // The drawings differ where it shows, at the tray's smallest size too: the mail mark, the warning
    // mark, and both.
    for (const int size : {16, 32}) {
        SCOPED_TRACE(size);
        const QImage plain = drawEnvelope(size, false).toImage();
        const QImage mail = drawEnvelope(size, true).toImage();
        const QImage warned = drawEnvelope(size, false, true).toImage();
        const QImage both = drawEnvelope(size, true, true).toImage();
        EXPECT_NE(mail, plain);
        EXPECT_NE(warned, plain);
        EXPECT_NE(warned, mail);
        EXPECT_NE(both, mail);
        EXPECT_NE(both, warned);
        // The warning mark is red: at least a few pixels are a strong red that the plain envelope lacks.
        int red = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = warned.pixelColor(x, y);
                const QColor p = plain.pixelColor(x, y);
                // Counts pixels that differ from the plain drawing and are strong red (red above
                // 180, green and blue below 60, alpha above 200). At least size/4 are needed: 4 at
                // 16 px, 8 at 32 px.
                if (c != p && c.red() > 180 && c.green() < 60 && c.blue() < 60 && c.alpha() > 200)
                    ++red;
            }
        EXPECT_GE(red, size / 4);
    }
    // Every combination of mail and failure gives an icon.
    for (const bool mail : {false, true})
        for (const bool failing : {false, true})
            EXPECT_FALSE(NotifyIconFor(mail, failing).isNull());
}

TEST_F(CheckCycle, APasswordWithSeparatorsSavedWithGemLogsInAfterARestart)
{
    // The exact PASS line comes before the general one, so a password altered in saving would be
    // refused.
    ScriptedPeer peer(PeerScript()
                          .send("+OK ready\r\n")
                          .replies({
                              {"USER ole", "+OK\r\n"},
                              {"PASS p;w#x", "+OK\r\n"},
                              {"PASS", "-ERR [AUTH] wrong password\r\n"},
                              {"STAT", "+OK 0 0\r\n"},
                              {"QUIT", "+OK bye\r\n", PeerReply::Close},
                          }),
                      kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "p;w#x");
    // Button1 on the account window saves the table.
    QTest::mouseClick(form2->Button1, Qt::LeftButton);
    // No keyring on the tests' bus: the password is sealed in the file, and Gem says so.
    ASSERT_EQ(dialogs::shown().size(), 1u);
    // rfind with position 0 tests only whether the text starts with the prefix.
    EXPECT_EQ(dialogs::shown()[0].text.rfind("N\xF8gleringen kunne ikke bruges (", 0), 0u);
    dialogs::clearShown();

    // A new start reads the table from the file alone.
    form2.reset();
    form1.reset();
    Application->MainForm = nullptr;
    form1 = std::make_unique<TForm1>();
    form2 = std::make_unique<TForm2>();
    form1->MarkStarted();
    // The separators survived the round trip through the file.
    ASSERT_EQ(form2->Cell(ColPassword, 1), "p;w#x");
    ASSERT_EQ(form2->Cell(ColInclude, 1), "J");

    checkPost();
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(panel(1), "Der er 0 beskeder til afhentning.");
    EXPECT_NE(peer.transcript().find("USER ole\r\nPASS p;w#x\r\nSTAT\r\n"), std::string::npos)
        << peer.transcript();
}

TEST_F(CheckCycle, AMailboxLargerThanACheckListsShowsItsNewestMessagesAndOneLineForTheRest)
{
    // Both modes take the same path; each uses its own user so one mode's cache cannot serve the
    // other.
    for (const MailboxMode mode : {MailboxMode::OneAtATime, MailboxMode::Pipelined}) {
        SCOPED_TRACE(mode == MailboxMode::Pipelined ? "pipelined" : "one at a time");
        ScriptedPeer peer(mailbox({}, "+OK POP3 ready\r\n", PeerScript(), mode), kServerA, 110);
        const std::string user = mode == MailboxMode::Pipelined ? "ole" : "per";
        account(1, "Hjem", kServerA, user, "pw");
        // At most one message is listed.
        form1->SetMostListed(1);
        checkPost();
        ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
        // The newest message is listed; the older one is summarized in a single line.
        EXPECT_EQ(lines(), (std::vector<std::string>{"(1 \xE6ldre beskeder er ikke vist)", "b@x  To"}));
        EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.") << "the messages not listed count";
        ASSERT_TRUE(peer.waitFinished(1));
        // The unlisted message's header is never fetched.
        EXPECT_EQ(peer.transcript(0).find("TOP 1 0"), std::string::npos) << peer.transcript(0);

        // The line for the older messages stands for no message: "Slet post" on it does nothing.
        deleteLine(0);
        EXPECT_TRUE(texts(DialogKind::ShowMessage).empty());
        // No new connection was made for the summary line.
        EXPECT_EQ(peer.connections(), 1);
        // A listed message is deleted as ever.
        deleteLine(1);
        EXPECT_TRUE(texts(DialogKind::ShowMessage).empty());
        ASSERT_TRUE(peer.waitFinished(2));
        EXPECT_EQ(peer.transcript(1),
                  "CAPA\r\nUSER " + user + "\r\nPASS pw\r\nSTAT\r\nUIDL\r\nDELE 2\r\nQUIT\r\n");
        EXPECT_EQ(lines(), (std::vector<std::string>{"(1 \xE6ldre beskeder er ikke vist)"}));
        // The total drops to 1: the unlisted message still counts.
        EXPECT_EQ(panel(1), "Der er 1 beskeder til afhentning.");
        dialogs::clearShown();
    }
}

// The program's own bound, once: a server that lists 100,003 messages gets the newest 100,000 listed.
TEST_F(CheckCycle, AVastMailboxListsItsNewestHundredThousandMessages)
{
    // Guards the numbers below, which assume the bound is 100,000.
    ASSERT_EQ(kMostListedMessages, 100000);
    constexpr int kCount = kMostListedMessages + 3;
    std::string uidl = "+OK\r\n";
    std::string sizes = "+OK\r\n";
    // UIDL gives message n the id "un"; LIST gives every message 300 octets.
    for (int n = 1; n <= kCount; ++n) {
        uidl += std::to_string(n) + " u" + std::to_string(n) + "\r\n";
        sizes += std::to_string(n) + " 300\r\n";
    }
    ScriptedPeer peer(PeerScript()
                          .send("+OK ready\r\n")
                          .replies({
                              {"CAPA", "+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"},
                              {"USER", "+OK\r\n"},
                              {"PASS", "+OK\r\n"},
                              {"STAT", "+OK " + std::to_string(kCount) + " 30000900\r\n"},
                              {"UIDL", uidl + ".\r\n"},
                              {"LIST", sizes + ".\r\n"},
                              // Every TOP n 0 gets the same header.
                              {"TOP", "+OK\r\nFrom: a@x\r\nSubject: Et\r\n\r\n.\r\n"},
                              {"QUIT", "+OK bye\r\n", PeerReply::Close},
                          }),
                      kServerA, 110);
    account(1, "Hjem", kServerA, "ole", "pw");
    checkPost();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    // 100,000 message lines plus the summary line.
    ASSERT_EQ(form1->ListBox1->ItemCount(), kMostListedMessages + 1);
    EXPECT_EQ(form1->ListBox1->ItemText(0), "(3 \xE6ldre beskeder er ikke vist)");
    EXPECT_EQ(form1->ListBox1->ItemText(1), "a@x  Et");
    ASSERT_TRUE(form1->LineAt(1) && form1->LineAt(1)->message);
    // The first listed is number 4, since messages 1 to 3 are summarized.
    EXPECT_EQ(form1->LineAt(1)->message->number, 4);
    EXPECT_EQ(form1->LineAt(1)->message->uid, "u4");
    ASSERT_TRUE(form1->LineAt(kMostListedMessages) && form1->LineAt(kMostListedMessages)->message);
    EXPECT_EQ(form1->LineAt(kMostListedMessages)->message->number, kCount);
    EXPECT_EQ(panel(1), "Der er 100003 beskeder til afhentning.");
    ASSERT_TRUE(peer.waitFinished(1));
    const std::string said = peer.transcript(0);
    EXPECT_EQ(said.find("TOP 3 0\r\n"), std::string::npos);
    // Pipelined TOP commands start at 4 right after the bare LIST, with none for 1 to 3.
    EXPECT_NE(said.find("LIST\r\nTOP 4 0\r\nTOP 5 0\r\n"), std::string::npos);
    EXPECT_NE(said.find("TOP 100003 0\r\nQUIT\r\n"), std::string::npos);
}
