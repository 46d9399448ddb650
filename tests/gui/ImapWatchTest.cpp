// The watches of IMAP rows through the real windows (offscreen), against Dovecot's IMAP on loopback with
// a test CA: with no timer running, a message delivered while the program waits is listed and
// announced, one read or expunged by another client leaves the list, and the total follows; a timed
// check leaves a watched row to its watch; closing ends every watch. A watch that cannot connect shows
// its failure as the row's line, with no box.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "gui/Unit1.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/windows/RunningWindows.h"

using namespace std::chrono_literals;

namespace
{
constexpr char kDovecot[] = "127.0.0.190";
// Takes the connection and closes it: no TLS, no greeting.
constexpr char kClosing[] = "127.0.0.192";

const std::string First = "From: Ann <ann@example.org>\r\nSubject: Et\r\n\r\nbody\r\n";
const std::string Second = "From: Bo <bo@example.org>\r\nSubject: To\r\n\r\nbody\r\n";
const std::string Later = "From: Ed <ed@example.org>\r\nSubject: Ny\r\n\r\nbody\r\n";

struct Certificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server dovecot = made.server("dovecot", kDovecot);
};

// The test CA is trusted by the process and its helpers (SSL_CERT_FILE reaches them).
const Certificates& certs()
{
    static Certificates* made = [] {
        auto* c = new Certificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return *made;
}

class ImapWatch : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override
    {
        certs();
        ASSERT_TRUE(notifications.start());
        // The news is told when the test says, not a moment after the state came.
        form1->SetNewsMoment(1h);
    }

    // Waits until the list shows these lines (a watch tells its state when the server speaks).
    bool shows(const std::vector<std::string>& expected)
    {
        return eventually([&] { return lines() == expected; }, 20000);
    }

    void doveadm(const std::vector<std::string>& args)
    {
        std::string output;
        ASSERT_TRUE(dovecot.doveadm(args, output)) << output;
    }

    NotificationServer notifications;
    DovecotFixture dovecot{kDovecot, 110};
};

#define BREVKIG_START_IMAP(fixture)                                                                          \
    do {                                                                                                     \
        const std::string whyNot = DovecotFixture::imapUnavailableReason();                                  \
        if (!whyNot.empty()) {                                                                               \
            if (DovecotFixture::required())                                                                  \
                FAIL() << "BREVKIG_REQUIRE_DOVECOT=1 but " << whyNot;                                        \
            GTEST_SKIP() << whyNot;                                                                          \
        }                                                                                                    \
        BREVKIG_START_DOVECOT(fixture);                                                                      \
    } while (0)
} // namespace

TEST_F(ImapWatch, MailThatComesIsShownAndAnnouncedAndMailReadOrExpungedElsewhereLeavesWithNoTimer)
{
    dovecot.enableTls(certs().dovecot.certFile, certs().dovecot.keyFile);
    dovecot.enableImap();
    dovecot.addUser("ann", "hemmelig");
    dovecot.addMessage("ann", First);
    dovecot.addMessage("ann", Second);
    BREVKIG_START_IMAP(dovecot);
    account(1, "Ann", std::string("imaps://") + kDovecot, "ann", "hemmelig");
    ASSERT_FALSE(form1->Timer1.isActive());

    form1->FollowWatches();
    ASSERT_TRUE(shows({"Ann <ann@example.org>  Et", "Bo <bo@example.org>  To"}));
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    ASSERT_EQ(form1->WatchProcesses().size(), 1u);
    tellNews();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(notifications.received.empty()) << "the account's first state is no news";
    EXPECT_TRUE(sounds.starts().empty());

    dovecot.addMessage("ann", Later);
    ASSERT_TRUE(shows({"Ann <ann@example.org>  Et", "Bo <bo@example.org>  To", "Ed <ed@example.org>  Ny"}));
    EXPECT_EQ(panel(1), "Der er 3 beskeder til afhentning.");
    tellNews();
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u);
    EXPECT_EQ(notifications.received[0].summary, QStringLiteral("Ny post"));
    EXPECT_EQ(notifications.received[0].body, QStringLiteral("Ed &lt;ed@example.org&gt;: Ny"));
    EXPECT_EQ(sounds.starts().size(), 1u);

    // Another client reads the first, and expunges the second.
    doveadm({"flags", "add", "-u", "ann", "\\Seen", "mailbox", "INBOX", "uid", "1"});
    ASSERT_TRUE(shows({"Bo <bo@example.org>  To", "Ed <ed@example.org>  Ny"}));
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    doveadm({"expunge", "-u", "ann", "mailbox", "INBOX", "uid", "2"});
    ASSERT_TRUE(shows({"Ed <ed@example.org>  Ny"}));
    EXPECT_EQ(panel(1), "Der er 1 beskeder til afhentning.");

    // A tick leaves the watched row alone: its lines stand as the watch left them, and nothing logs in.
    const auto logIns = [&] {
        const std::string log = dovecot.log();
        std::size_t count = 0;
        for (std::size_t at = log.find("Login: user=<ann>"); at != std::string::npos;
             at = log.find("Login: user=<ann>", at + 1))
            ++count;
        return count;
    };
    const std::size_t watching = logIns();
    ASSERT_GE(watching, 1u) << dovecot.log();
    timedCheck();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Ed <ed@example.org>  Ny"}));
    EXPECT_EQ(logIns(), watching) << "a tick checked the watched row";
    tellNews();
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifications.received.size(), 1u) << "what left the list is no news";
    EXPECT_EQ(sounds.starts().size(), 1u);
    EXPECT_EQ(dovecot.flags("ann").size(), 2u);

    // "Check post" checks every row afresh, watched or not.
    checkPost();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Ed <ed@example.org>  Ny"}));
    EXPECT_EQ(logIns(), watching + 1) << dovecot.log();
}

TEST_F(ImapWatch, ClosingEndsEveryWatchAtOnce)
{
    dovecot.enableTls(certs().dovecot.certFile, certs().dovecot.keyFile);
    dovecot.enableImap();
    dovecot.addUser("ann", "hemmelig");
    dovecot.addUser("bo", "kodeord");
    dovecot.addMessage("ann", First);
    BREVKIG_START_IMAP(dovecot);
    account(1, "Ann", std::string("imaps://") + kDovecot, "ann", "hemmelig");
    account(2, "Bo", std::string("imap://") + kDovecot, "bo", "kodeord");
    form1->FollowWatches();
    ASSERT_TRUE(shows({"Ann <ann@example.org>  Et", "No Messages"}));
    const std::vector<pid_t> watches = form1->WatchProcesses();
    ASSERT_EQ(watches.size(), 2u);
    for (const pid_t pid : watches)
        EXPECT_EQ(programOf(pid), "brevkig-check");

    form1->close();
    for (const pid_t pid : watches)
        EXPECT_TRUE(processGone(pid)) << pid;
    EXPECT_TRUE(form1->WatchProcesses().empty());
}

TEST_F(ImapWatch, AWatchThatCannotConnectShowsItsFailureAsATimedCheckDoesAndNoBox)
{
    ScriptedPeer closing(PeerScript().close(), kClosing, 993);
    account(1, "Ann", std::string("imaps://") + kClosing, "ann", "hemmelig");
    form1->FollowWatches();
    ASSERT_TRUE(eventually([&] { return lines().size() == 1; }, 20000));
    EXPECT_EQ(lines()[0].rfind("Kontoen \xAB"
                               "Ann\xBB kunne ikke checkes: ",
                               0),
              0u)
        << lines()[0];
    EXPECT_EQ(panel(1), "Der er 0 beskeder til afhentning.");
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    EXPECT_TRUE(dialogs::shown().empty());
}
