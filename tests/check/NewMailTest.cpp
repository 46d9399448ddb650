// New mail announced: the real windows (offscreen) check a real POP3 server (Dovecot), and a stand-in
// notification server on a private session bus (the test runs under dbus-run-session) records what
// reaches it.
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include <QDBusConnection>

#include "gui/Unit1.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/PrivateXdg.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/windows/RunningWindows.h"

namespace
{
// The address of the mail server fixture, on port 110, and also the server of account 1.
constexpr char kServer[] = "127.0.0.4";

// A raw message with CRLF line ends and a blank line before the body. The id is given bare; the
// angle brackets are added here.
std::string message(const std::string& from, const std::string& subject, const std::string& id)
{
    return "From: " + from + "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\n\r\nHej\r\n";
}

class NewMail : public ::testing::Test, public RunningWindows
{
protected:
    // The private folder and the session bus are checked first. The notification server starts
    // only while `announce` is true. Both users are added before any test starts the mail server.
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        if (announce) {
            ASSERT_TRUE(server.start());
        }
        dovecot.addUser("alice", "secret");
        dovecot.addUser("bob", "hemmelig");
    }

    // Messages added before this call are already in the mailbox at the first check. Account 1 is
    // Alice's.
    void startServer()
    {
        BREVKIG_START_DOVECOT(dovecot);
        account(1, "Alice", kServer, "alice", "secret");
    }

    void add(const std::string& user, const std::string& subject)
    {
        // The Message-ID is made from the subject, so two messages added with one subject share an
        // id.
        dovecot.addMessage(user, message("ole@example.dk", subject, subject + "@example.dk"));
    }

    // What the server received, each notification's body.
    std::vector<QString> bodies() const
    {
        std::vector<QString> found;
        for (const auto& n : server.received)
            found.push_back(n.body);
        return found;
    }

    // Read only in SetUp, so a subclass must clear it before calling `NewMail::SetUp`.
    bool announce = true;
    NotificationServer server;
    DovecotFixture dovecot{kServer, 110};
};
} // namespace

TEST_F(NewMail, AnnouncesWhatArrivedSinceTheLastCheckOnce)
{
    add("alice", "En");
    add("alice", "To");
    startServer();
    timedCheck();
    // The streamed message is evaluated only when the assertion fails, so `[0]` is reached only
    // when a box exists.
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    ASSERT_TRUE(settled());
    EXPECT_TRUE(server.received.empty()) << "the mailbox as it was at start is no news";

    add("alice", "Tre");
    add("alice", "Fire");
    timedCheck();
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0].app, QStringLiteral("Brevkig"));
    EXPECT_EQ(server.received[0].summary, QStringLiteral("Ny post"));
    // Both new messages go into one notification, in mailbox order, one line each, joined by "\n".
    EXPECT_EQ(server.received[0].body, QStringLiteral("ole@example.dk: Tre\nole@example.dk: Fire"));
    EXPECT_TRUE(server.received[0].actions.contains(QStringLiteral("default")));

    checkPost();
    timedCheck();
    ASSERT_TRUE(settled());
    // A manual check followed by a timed one finds nothing new, and no second notification is
    // sent.
    EXPECT_EQ(server.received.size(), 1u) << "nothing new, nothing announced";
}

// The first check of the empty mailbox sets the baseline. The seven later messages are reported
// five by name and then as a count. Message 7's markup never shows because it is only counted.
TEST_F(NewMail, NamesFiveThenCountsTheRestAndEscapesMarkup)
{
    startServer();
    checkPost();
    ASSERT_EQ(lines(), std::vector<std::string>{"No Messages"});
    for (const char* s : {"1", "2", "3", "4", "5", "6", "<b>7</b> & co"})
        add("alice", s);
    checkPost();
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0].body,
              QStringLiteral("ole@example.dk: 1\nole@example.dk: 2\nole@example.dk: 3\nole@example.dk: 4\n"
                             "ole@example.dk: 5\nog 2 flere"));

    // The sender's quotes stay as they are, while &, < and > in the sender and subject become
    // entities.
    dovecot.addMessage("alice", message("\"A & B\" <ab@example.dk>", "<b>Tilbud</b>", "x@example.dk"));
    checkPost();
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 2u);
    EXPECT_EQ(server.received[1].body,
              QStringLiteral("\"A &amp; B\" &lt;ab@example.dk&gt;: &lt;b&gt;Tilbud&lt;/b&gt;"));
}

TEST_F(NewMail, AFailedAccountAnnouncesNothingAndKeepsItsLastListing)
{
    add("alice", "En");
    add("bob", "Gammel");
    startServer();
    // Bob is account 2. His "Gammel" is already in his mailbox at this first check, so it is no
    // news.
    account(2, "Bob", kServer, "bob", "hemmelig");
    timedCheck();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty());

    // Mail arrives for both; the next check lists Alice's mailbox, then fails at Bob's. Alice's news is
    // announced; Bob's failure is announced as such (refused credentials want the user at once).
    add("alice", "To");
    add("bob", "Ny til Bob");
    // A wrong password makes Bob's next check fail after Alice's mailbox has been listed.
    account(2, "Bob", kServer, "bob", "forkert");
    timedCheck();
    // No dialog appears. The failure arrives as a second notification whose summary differs from
    // the new-mail one.
    EXPECT_TRUE(dialogs::shown().empty());
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 2u);
    EXPECT_EQ(server.received[0].summary, QStringLiteral("Ny post"));
    EXPECT_EQ(server.received[0].body, QStringLiteral("ole@example.dk: To"));
    EXPECT_EQ(server.received[1].summary, QStringLiteral("Brevkig"));
    EXPECT_EQ(server.received[1].body,
              QString::fromUtf8("Kontoen \u00abBob\u00bb kunne ikke checkes: Authentication failed."));

    // Bob's next complete check is compared with his last complete listing: only what came since is new,
    // and his recovery is told by the list and the icon alone.
    account(2, "Bob", kServer, "bob", "hemmelig");
    // Bob's password is right again. This check is compared with his listing from the first check,
    // not with the failed one in between.
    timedCheck();
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 3u);
    // Only "Ny til Bob" is new for Bob. His recovery sends no notification of its own.
    EXPECT_EQ(server.received[2].body, QStringLiteral("ole@example.dk: Ny til Bob"));
    timedCheck();
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.received.size(), 3u);
}

TEST_F(NewMail, AClickOnTheNotificationShowsTheMainWindow)
{
    add("alice", "En");
    startServer();
    checkPost();
    add("alice", "To");
    checkPost();
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 1u);
    ASSERT_FALSE(form1->isVisible());

    // A click on id+100 belongs to another notification, and "other" is not the default action.
    // Neither shows the window within 300 ms.
    server.click(server.received[0].id + 100, QStringLiteral("default"));
    server.click(server.received[0].id, QStringLiteral("other"));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(eventually([&] { return form1->isVisible(); }, 300))
        << "another notification, another action";

    server.click(server.received[0].id, QStringLiteral("default"));
    EXPECT_TRUE(eventually([&] { return form1->isVisible(); }));
}

// The scripted server answers UIDL with an error, so messages are told apart by the headers from
// TOP and the sizes from LIST.
TEST_F(NewMail, WithoutUniqueIdsTheHeadersTellWhatIsNew)
{
    const std::string uidl = "-ERR not supported\r\n";
    // One session's replies for a mailbox of `count` messages. TOP n 0 gives headers only, ended
    // by ".", and QUIT closes the connection.
    const auto box = [&](int count) {
        std::vector<PeerReply> table = {{"USER", "+OK\r\n"},
                                        {"PASS", "+OK\r\n"},
                                        {"STAT", "+OK " + std::to_string(count) + " 600\r\n"},
                                        {"UIDL", uidl}};
        for (int n = 1; n <= count; ++n) {
            const std::string s = std::to_string(n);
            table.push_back({"TOP " + s + " 0", "+OK\r\nFrom: a@x\r\nSubject: Nr " + s + "\r\nMessage-ID: <" +
                                                    s + "@x>\r\n\r\n.\r\n"});
            table.push_back({"LIST " + s, "+OK " + s + " 300\r\n"});
        }
        table.push_back({"QUIT", "+OK bye\r\n", PeerReply::Close});
        return PeerScript().send("+OK POP3 ready\r\n").replies(table);
    };
    // Three sessions for the three checks below: one message, then two, then the same two. Only
    // the second check finds news, "Nr 2".
    ScriptedPeer peer({box(1), box(2), box(2)}, "127.0.0.5", 110);
    account(1, "Hjem", "127.0.0.5", "ole", "pw");
    checkPost();
    checkPost();
    checkPost();
    ASSERT_TRUE(boxes(DialogKind::ErrorBox).empty()) << boxes(DialogKind::ErrorBox)[0].text;
    ASSERT_TRUE(settled());
    EXPECT_EQ(bodies(), std::vector<QString>{QStringLiteral("a@x: Nr 2")});
}

namespace
{
// The user's mail program, registered for mailto: in private freedesktop folders.
class NewMailProgramAction : public NewMail
{
protected:
    // The private freedesktop folders must be valid before the base setup runs.
    void SetUp() override
    {
        ASSERT_TRUE(xdg.valid());
        NewMail::SetUp();
    }

    void registerHandler(const std::string& entry)
    {
        // The desktop entry is written, and mimeapps.list names it the default mailto: handler.
        xdg.write(QStringLiteral("data/applications/post.desktop"), entry);
        xdg.write(QStringLiteral("config/mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/mailto=post.desktop\n");
    }

    // One new message announced: the notification the server received.
    NotificationServer::Received announced()
    {
        // "En" is present at the first check and is the baseline; "To" arrives before the second.
        // If nothing was received, an empty notification is returned, so the checks that follow
        // fail rather than index an empty list.
        add("alice", "En");
        startServer();
        checkPost();
        add("alice", "To");
        checkPost();
        EXPECT_TRUE(settled());
        EXPECT_EQ(server.received.size(), 1u);
        return server.received.empty() ? NotificationServer::Received{} : server.received.back();
    }

    PrivateXdg xdg;
};
} // namespace

TEST_F(NewMailProgramAction, IsOfferedBesideTheDefaultAndStartsTheProgramWithNoAddress)
{
    // Exec runs the recorder with "--compose %u". With no address the %u leaves nothing, so only
    // "--compose" is recorded.
    registerHandler("[Desktop Entry]\nType=Application\nName=Post\nExec=" + xdg.recorder().toStdString() +
                    " --compose %u\n");
    const NotificationServer::Received sent = announced();
    // Actions come in pairs of id and label: the default with "Vis", then the mail-program action
    // with its label.
    EXPECT_EQ(sent.actions,
              (QStringList{QStringLiteral("default"), QStringLiteral("Vis"),
                           QStringLiteral("open-mail-program"), QStringLiteral("\u00C5bn postprogram")}));
    EXPECT_EQ(sent.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("dk.brevkig.Brevkig"));
    EXPECT_EQ(sent.hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));

    server.click(sent.id, QStringLiteral("open-mail-program"));
    // The program gets up to 30 seconds to start and record its arguments.
    ASSERT_TRUE(eventually([&] { return xdg.recorded().has_value(); }, 30000));
    EXPECT_EQ(*xdg.recorded(), QStringList{QStringLiteral("--compose")}) << "no address is passed";
    EXPECT_FALSE(form1->isVisible()) << "the mail program, not the window";
}

namespace
{
struct AbsentCase
{
    const char* name;
    // Replaced with the recorder's path before the entry is registered.
    std::string entry; // the mailto: handler's desktop entry, "@" for the recorder; none when empty

    friend void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }
};

class NewMailProgramAbsent : public NewMailProgramAction, public ::testing::WithParamInterface<AbsentCase>
{
};
} // namespace

// With no handler, one that runs in a terminal, or one that is hidden, only the default pair is
// offered. Clicking the missing action starts nothing.
TEST_P(NewMailProgramAbsent, TheActionIsNotOffered)
{
    std::string entry = GetParam().entry;
    if (const auto at = entry.find('@'); at != std::string::npos)
        entry.replace(at, 1, xdg.recorder().toStdString());
    if (!entry.empty())
        registerHandler(entry);
    const NotificationServer::Received sent = announced();
    EXPECT_EQ(sent.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Vis")}));
    server.click(sent.id, QStringLiteral("open-mail-program"));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(eventually([&] { return xdg.recorded().has_value(); }, 300));
}

INSTANTIATE_TEST_SUITE_P(
    NewMail, NewMailProgramAbsent,
    ::testing::Values(AbsentCase{"NoHandler", ""},
                      AbsentCase{"HandlerInATerminal",
                                 "[Desktop Entry]\nType=Application\nName=Post\nTerminal=true\nExec=@\n"},
                      AbsentCase{"HandlerHidden",
                                 "[Desktop Entry]\nType=Application\nName=Post\nHidden=true\nExec=@\n"}),
    CaseName());

namespace
{
class NoNotificationServer : public NewMail
{
protected:
    void SetUp() override
    {
        // Cleared before the base setup, so no notification server is started; the session bus is
        // still required.
        announce = false;
        NewMail::SetUp();
    }
};
} // namespace

TEST_F(NoNotificationServer, NothingFailsWhereTheSessionHasNone)
{
    add("alice", "En");
    startServer();
    checkPost();
    add("alice", "To");
    timedCheck();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(lines().size(), 2u);
    // With nowhere to announce, nothing fails: no dialog appears, and the list and panel show both
    // messages.
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");

    // Nor for a failing account: its line tells it.
    account(2, "Bob", kServer, "bob", "forkert");
    timedCheck();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(dialogs::shown().empty());
    // The literal is split after \xAB because the "B" that follows is a hex digit and would
    // otherwise join the escape.
    EXPECT_EQ(lines().back(), "Kontoen \xAB"
                              "Bob\xBB kunne ikke checkes: Authentication failed.");
}
