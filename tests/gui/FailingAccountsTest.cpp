// Accounts that fail, as the real windows (offscreen) meet them: every account is checked whatever
// another does, a timed check opens no box, each failure shows as its account's line, in the icon and
// its tooltip, and is announced once (to a stand-in notification server on a private session bus);
// "Check post" ends with one box. The server's pace of log-ins is kept. Time comes from a clock the
// test moves.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDBusConnection>
#include <QTemporaryDir>

#include "config/AccountFile.h"
#include "gui/EnvelopeIcon.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "net/CertificateTrust.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/LoopbackPorts.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/windows/RunningWindows.h"

using namespace std::chrono_literals;

namespace
{
// Nothing listens here: a connect is refused.
constexpr char kRefusing[] = "127.0.0.80";
constexpr char kClosing[] = "127.0.0.81";
constexpr char kGood[] = "127.0.0.82";
constexpr char kUntrusted[] = "127.0.0.83";

const std::string kUnasked = "Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det.";

std::string failureLine(const std::string& name, const std::string& text)
{
    return "Kontoen \xAB" + name + "\xBB kunne ikke checkes: " + text;
}

class FailingAccounts : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(server.start());
        certtrust::forgetRefusals();
        std::filesystem::remove(certtrust::filePath());
        form1->SetClock([this] { return now; });
        // The pace of log-ins counts on the wall clock: the same test time.
        form1->SetWallClock([this] {
            return std::chrono::system_clock::time_point{
                std::chrono::duration_cast<std::chrono::system_clock::duration>(now.time_since_epoch())};
        });
    }
    void TearDown() override
    {
        dialogs::setAnswerer([](const DialogRecord&) { return IDOK; });
    }

    // A tick of the timer, `after` the last.
    void tick(std::chrono::seconds after = 5s)
    {
        now += after;
        timedCheck();
    }

    std::vector<QString> bodies() const
    {
        std::vector<QString> found;
        for (const auto& n : server.received)
            found.push_back(n.body);
        return found;
    }

    NotificationServer server;
    FailureWatch::Clock::time_point now = FailureWatch::Clock::time_point{} + 24h;
};

// Rows 1 to 4: refused, closing in the middle of a reply, good, an untrusted certificate.
class FourAccounts : public FailingAccounts
{
protected:
    void SetUp() override
    {
        FailingAccounts::SetUp();
        untrusted.addUser("ole", "pw");
        untrusted.enableTls(selfSigned.certFile, selfSigned.keyFile);
        BREVKIG_START_DOVECOT(untrusted);
        account(1, "Nede", kRefusing, "ole", "pw");
        account(2, "Brudt", kClosing, "ole", "pw");
        account(3, "God", kGood, "ole", "pw");
        account(4, "Usikker", std::string("pop3s://") + kUntrusted, "ole", "pw");
    }

    // Only these rows take part.
    void only(const std::vector<int>& rows)
    {
        for (int row = 1; row <= 4; ++row)
            form2->SetCell(ColInclude, row,
                           std::find(rows.begin(), rows.end(), row) != rows.end() ? "J" : "");
    }

    ScriptedPeer closing{mailbox({{"TOP 1 0", "+OK\r\nFrom: a@x\r\nSubj", PeerReply::Close}}), kClosing, 110};
    ScriptedPeer good{mailbox(), kGood, 110};
    QTemporaryDir certFolder;
    TestCertificates certificates{certFolder.path().toStdString()};
    TestCertificates::Server selfSigned =
        certificates.server("self", kUntrusted, TestCertificates::Signer::Itself);
    DovecotFixture untrusted{kUntrusted, 110};

    // The connections that the untrusted server has logged the end of: a check's is TLS from the start
    // (the fixture's own wait for the greeting is not).
    int untrustedConnections() const
    {
        const std::string log = untrusted.log();
        const std::string mark = std::string("lip=") + kUntrusted + ", TLS";
        int count = 0;
        for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            ++count;
        return count;
    }
};
} // namespace

TEST_F(FourAccounts, ATimedCheckChecksEveryAccountShowsEachFailureAndAnnouncesEachOnce)
{
    form1->CheckBox1->setChecked(true);
    timedCheck();
    EXPECT_TRUE(dialogs::shown().empty()) << "a timed check opens no box, not even the certificate question";
    EXPECT_TRUE(form1->Timer1.isActive());
    const std::vector<std::string> listed = {failureLine("Nede", "Connection Failed."),
                                             failureLine("Brudt", "Connection closed."), "a@x  Et", "b@x  To",
                                             failureLine("Usikker", kUnasked)};
    EXPECT_EQ(lines(), listed);
    EXPECT_EQ(panel(0), "Venter...");
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.") << "the accounts that were checked count";
    EXPECT_EQ(sounds.starts().size(), 1u);
    // Each account was connected to once, counted by its server; nothing listens for the refused one,
    // whose failure only a connect gets.
    EXPECT_EQ(closing.connections(), 1);
    EXPECT_EQ(good.connections(), 1);
    EXPECT_TRUE(eventually([&] { return untrustedConnections() == 1; })) << untrusted.log();

    // The icon: the mail mark and the warning mark; the tooltip names the three failures.
    const NOTIFYICONDATAA& icon = (*tray)->icons()[0];
    EXPECT_EQ(icon.hIcon, &NotifyIconFor(true, true));
    EXPECT_EQ((*tray)->longTips()[0], "Der er 2 beskeder til afhentning.\nNede: Connection Failed.\n"
                                      "Brudt: Connection closed.\nUsikker: " +
                                          kUnasked);

    // Announced at once: the server that broke the protocol and the certificate. A refused connection
    // may pass by itself.
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 2u);
    for (const auto& n : server.received) {
        EXPECT_EQ(n.app, QStringLiteral("Brevkig"));
        EXPECT_EQ(n.summary, QStringLiteral("Brevkig"));
        EXPECT_TRUE(n.actions.contains(QStringLiteral("default")));
    }
    EXPECT_EQ(bodies(),
              (std::vector<QString>{
                  QString::fromUtf8("Kontoen \u00abBrudt\u00bb kunne ikke checkes: Connection closed."),
                  QString::fromUtf8("Kontoen \u00abUsikker\u00bb kunne ikke checkes: Serverens "
                                    "certifikat er ikke godkendt. Tryk \"Check post\" for at se det.")}));

    // The next tick checks all four again, and tells nothing twice.
    tick();
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(lines(), listed);
    EXPECT_EQ(closing.connections(), 2);
    EXPECT_EQ(good.connections(), 2);
    EXPECT_TRUE(eventually([&] { return untrustedConnections() == 2; })) << untrusted.log();
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.received.size(), 2u);

    // Ten minutes of failing in a row: the refused account is announced, once.
    tick(9min);
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.received.size(), 2u);
    tick(55s);
    ASSERT_TRUE(settled());
    ASSERT_EQ(server.received.size(), 3u);
    EXPECT_EQ(server.received[2].body,
              QString::fromUtf8("Kontoen \u00abNede\u00bb kunne ikke checkes: Connection Failed."));
    tick();
    ASSERT_TRUE(settled());
    EXPECT_EQ(server.received.size(), 3u);
    EXPECT_TRUE(dialogs::shown().empty());

    // A click on a failure's notification shows the window.
    ASSERT_FALSE(form1->isVisible());
    server.click(server.received[0].id, QStringLiteral("default"));
    EXPECT_TRUE(eventually([&] { return form1->isVisible(); }));
}

TEST_F(FourAccounts, CheckPostEndsWithOneBox)
{
    // One failing account: its failure exactly as the box always said it.
    only({2, 3});
    checkPost();
    EXPECT_EQ(texts(DialogKind::ErrorBox), std::vector<std::string>{"Connection closed."});
    EXPECT_EQ(boxes(DialogKind::ErrorBox)[0].caption, "Brevkig");
    EXPECT_EQ(lines(),
              (std::vector<std::string>{failureLine("Brudt", "Connection closed."), "a@x  Et", "b@x  To"}));

    // Two: a line each.
    dialogs::clearShown();
    only({1, 2, 3});
    checkPost();
    EXPECT_EQ(texts(DialogKind::ErrorBox),
              std::vector<std::string>{"Nede: Connection Failed.\nBrudt: Connection closed."});
    EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(server.received.empty()) << "the box told the user";
}

TEST_F(FourAccounts, OnlyCheckPostAsksAboutACertificateAndOnlyItsAnswerIsRemembered)
{
    only({3, 4});
    timedCheck();
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(lines().back(), failureLine("Usikker", kUnasked));

    // "Check post" asks; the user refuses.
    dialogs::setAnswerer(
        [](const DialogRecord& box) { return box.kind == DialogKind::MessageBox ? IDCANCEL : IDOK; });
    checkPost();
    const auto questions = boxes(DialogKind::MessageBox);
    ASSERT_EQ(questions.size(), 1u) << "the question the timed check could not ask";
    EXPECT_EQ(questions[0].text.rfind("Serverens certifikat kan ikke godkendes.", 0), 0u)
        << questions[0].text;
    EXPECT_EQ(texts(DialogKind::ErrorBox), std::vector<std::string>{"Certificate not trusted."});
    EXPECT_EQ(lines().back(), failureLine("Usikker", "Certificate not trusted."));

    // The refusal stands for the timed checks after it: no question, and its own text.
    dialogs::clearShown();
    tick();
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(lines().back(), failureLine("Usikker", "Certificate not trusted."));
}

TEST_F(FailingAccounts, AConnectThatGetsNoAnswerFailsAtTheConnectLimit)
{
    StalledListener stalled;
    ScriptedPeer good(mailbox(), kGood, 110);
    account(1, "Tavs", "127.0.0.1:" + std::to_string(stalled.port()), "ole", "pw");
    account(2, "God", kGood, "ole", "pw");
    form1->NMPOP31.ConnectTimeOut = 200;
    timedCheck();
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ(lines(),
              (std::vector<std::string>{failureLine("Tavs", "Connection Timed out."), "a@x  Et", "b@x  To"}));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(server.received.empty()) << "a connect that times out may pass by itself";
}

TEST_F(FailingAccounts, ATimedCheckKeepsTheServersPaceOfLogInsAndCheckPostLogsIn)
{
    ScriptedPeer paced(mailbox({{"CAPA", "+OK\r\nUIDL\r\nLOGIN-DELAY 60\r\n.\r\n"}}), kGood, 110);
    account(1, "Langsom", kGood, "ole", "pw");
    const std::vector<std::string> listed = {"a@x  Et", "b@x  To"};
    timedCheck();
    ASSERT_EQ(lines(), listed);
    // The timer at 5 s: 20 s of ticks log in no more, and show the lines of the last log-in, counted.
    for (int i = 0; i < 4; ++i) {
        tick();
        EXPECT_EQ(lines(), listed);
        EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
        ASSERT_NE(form1->LineAt(1), nullptr);
        EXPECT_TRUE(form1->LineAt(1)->message) << "a paced line is the message's, and can be deleted";
    }
    EXPECT_EQ(paced.connections(), 1);
    EXPECT_TRUE(dialogs::shown().empty());
    EXPECT_EQ((*tray)->longTips()[0], "") << "a paced account has not failed";

    // The user asked: "Check post" logs in; the pace then counts from that log-in.
    checkPost();
    EXPECT_EQ(paced.connections(), 2);
    EXPECT_EQ(lines(), listed);
    tick(55s);
    EXPECT_EQ(paced.connections(), 2);
    tick();
    EXPECT_EQ(paced.connections(), 3) << "the minute has passed";
    ASSERT_TRUE(paced.waitFinished(3));
    EXPECT_EQ(paced.transcript(2).rfind("CAPA\r\nUSER ole\r\n", 0), 0u);
}

TEST_F(FailingAccounts, AResetMayPassAndACloseInTheMiddleIsAnnouncedAtOnce)
{
    const struct
    {
        const char* name;
        PeerScript server;
        bool atOnce;
    } cases[] = {
        {"reset instead of the greeting", PeerScript().reset(), false},
        {"reset instead of the TOP reply", mailbox({{"TOP 1 0", "", PeerReply::Reset}}), false},
        {"closed before the greeting", PeerScript().close(), true},
        {"closed in the middle of the TOP reply",
         mailbox({{"TOP 1 0", "+OK\r\nFrom: a@x\r\n", PeerReply::Close}}), true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row of its own: each case is a new failure.
        ++row;
        for (int other = 1; other < row; ++other)
            form2->SetCell(ColInclude, other, "");
        ScriptedPeer peer(c.server, kClosing, 110);
        account(row, "Konto", kClosing, "ole", "pw");
        const std::size_t before = server.received.size();
        tick();
        EXPECT_TRUE(dialogs::shown().empty());
        ASSERT_FALSE(lines().empty());
        EXPECT_EQ(lines().back(), failureLine("Konto", "Connection closed."));
        ASSERT_TRUE(settled());
        EXPECT_EQ(server.received.size(), before + (c.atOnce ? 1 : 0));
    }
}
