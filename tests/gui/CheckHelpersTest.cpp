// The window's check with each account in a check helper of its own (brevkig-check, or a stand-in that
// breaks as its account's user name says): the real windows (offscreen) against scripted peers, a
// listener that never answers and Dovecot. A slow, silent or unreachable server holds up no other
// row, a helper that dies, hangs or breaks the protocol costs its own account only, the lines are those
// of a check one account after another, and the certificate question is asked one box at a time, with
// the answer kept by the window's process alone.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "check/CheckHelper.h"
#include "check/HelperCheck.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "net/CertificateTrust.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/ListBox.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ChecksInProcess.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/CountedChecks.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/LoopbackPorts.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/common/WhenTrue.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/widgets/PostedInput.h"
#include "tests/support/windows/RunningWindows.h"

using namespace std::chrono_literals;

namespace
{
// The main window's client always uses port 110: each server has a loopback address of its own.
constexpr char kSilent[] = "127.0.0.150";
constexpr char kUnanswered[] = "127.0.0.151";
constexpr char kThird[] = "127.0.0.152";
constexpr char kFourth[] = "127.0.0.153";
constexpr char kGoodFirst[] = "127.0.0.154";
constexpr char kBroken[] = "127.0.0.155";
constexpr char kGoodLast[] = "127.0.0.156";
constexpr char kDovecot[] = "127.0.0.157";
constexpr char kTlsFirst[] = "127.0.0.158";
constexpr char kTlsSecond[] = "127.0.0.159";

// The file names of the helper program and of its stand-in, as /proc shows them.
const std::string kHelper = "brevkig-check";
const std::string kStandIn = std::filesystem::path(BREVKIG_CHECK_STANDIN).filename().string();

std::string failureLine(const std::string& name, const std::string& text)
{
    return "Kontoen \xAB" + name + "\xBB kunne ikke checkes: " + text;
}

// The good two-message mailbox, its messages from `sender`, so that each row's lines tell whose they are.
PeerScript mailboxFrom(const std::string& sender)
{
    return mailbox({{"TOP 1 0", "+OK\r\nFrom: " + sender + "\r\nSubject: Et\r\n\r\n.\r\n"},
                    {"TOP 2 0", "+OK\r\nFrom: " + sender + "\r\nSubject: To\r\n\r\n.\r\n"}});
}

std::vector<std::string> linesFrom(const std::string& sender)
{
    return {sender + "  Et", sender + "  To"};
}

// For its lifetime the check's helper program is this one.
class HelperProgram
{
public:
    explicit HelperProgram(std::string path) : m_before(checkhelper::program())
    {
        checkhelper::setProgram(std::move(path));
    }
    ~HelperProgram() { checkhelper::setProgram(m_before); }
    HelperProgram(const HelperProgram&) = delete;
    HelperProgram& operator=(const HelperProgram&) = delete;

private:
    std::string m_before;
};

class CheckHelpers : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.valid());
        ASSERT_FALSE(checkhelper::program().empty()) << "the tests' main sets the build tree's helper";
        ASSERT_EQ(std::filesystem::path(checkhelper::program()).filename(), kHelper)
            << checkhelper::program();
    }
    void TearDown() override
    {
        // Whatever a case did, no helper of it outlives it.
        EXPECT_TRUE(eventually([] { return childProcesses(::getpid()).empty(); }, 5000))
            << childProcesses(::getpid()).size() << " children left";
    }

    NotificationServer notifications;

    // The line and connect deadlines of the window's client (the helpers are given them).
    void deadlines(int lineMs, int connectMs)
    {
        form1->NMPOP31.ReadLnTimeOut = lineMs;
        form1->NMPOP31.ConnectTimeOut = connectMs;
    }
};
} // namespace

// ---- Slow rows hold up no other

TEST_F(CheckHelpers, ASilentServerAndAnUnansweredAddressHoldUpNoOtherRowAndTheWindowAnswersMeanwhile)
{
    // The deadlines are long beside the 2 s in which the other rows must be listed, and short beside
    // the test's patience: this is about the order in which rows are done, not about speed.
    constexpr int kDeadline = 4000;
    ScriptedPeer silent(PeerScript().silence(), kSilent, 110);
    StalledListener unanswered(kUnanswered, 110);
    ScriptedPeer third(mailboxFrom("c@x"), kThird, 110);
    ScriptedPeer fourth(mailboxFrom("d@x"), kFourth, 110);
    account(1, "Tavs", kSilent, "ole", "pw");
    account(2, "Ubesvaret", kUnanswered, "ole", "pw");
    account(3, "Tre", kThird, "ole", "pw");
    account(4, "Fire", kFourth, "ole", "pw");
    deadlines(kDeadline, kDeadline);
    form1->show();

    std::vector<std::string> others = linesFrom("c@x");
    for (const std::string& line : linesFrom("d@x"))
        others.push_back(line);
    QElapsedTimer sinceStart;
    std::optional<qint64> othersListedAfter;
    bool slowRowsWaited = false;
    WhenTrue othersListed([&] { return lines() == others; },
                          [&] {
                              othersListedAfter = sinceStart.elapsed();
                              // The check still runs: rows 1 and 2 have no line yet (their helpers
                              // may not even have connected on a loaded machine).
                              slowRowsWaited = form1->MailBusy() && silent.connections() <= 1;
                              postClick(form1->Button4); // "Setup"
                          });
    bool setupShownWhileChecking = false;
    WhenTrue setupShown([&] { return othersListed.done() && form2->isVisible(); },
                        [&] { setupShownWhileChecking = form1->MailBusy(); });
    sinceStart.start();
    timedCheck();

    ASSERT_TRUE(othersListedAfter.has_value()) << "rows 3 and 4 never stood alone in the list";
    EXPECT_LT(*othersListedAfter, 2000) << "rows 3 and 4 waited for rows 1 and 2";
    EXPECT_TRUE(slowRowsWaited) << "rows 3 and 4 were listed while rows 1 and 2 still waited";
    EXPECT_TRUE(setupShownWhileChecking) << "the click on \"Setup\" was handled while the check waited";
    std::vector<std::string> all = {failureLine("Tavs", "Read timed out."),
                                    failureLine("Ubesvaret", "Connection Timed out.")};
    all.insert(all.end(), others.begin(), others.end());
    EXPECT_EQ(lines(), all);
    EXPECT_EQ(panel(1), "Der er 4 beskeder til afhentning.");
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty()) << "a timed check opens no box";
    EXPECT_EQ(silent.transcript(), "") << "nothing is sent to a server that never greets";
}

// ---- A slow row holds up no other row's news, total or next check

namespace
{
// The two-message mailbox with a third message come (u3, from `sender`, "Ny").
PeerScript mailboxWithNew(const std::string& sender)
{
    return mailbox({{"STAT", "+OK 3 900\r\n"},
                    {"UIDL", "+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"},
                    {"TOP 3 0", "+OK\r\nFrom: " + sender + "\r\nSubject: Ny\r\n\r\n.\r\n"},
                    {"LIST 3", "+OK 3 300\r\n"}});
}
} // namespace

TEST_F(CheckHelpers, ASilentRowHoldsUpNoOtherRowsNewsTotalOrNextCheckAndTheirHelpersAreReaped)
{
    ASSERT_TRUE(notifications.start());
    // Row 1's server never greets: its check waits out the line deadline (two minutes) unless its
    // helper is killed. Rows 2 and 3 get a message each between their first and second checks.
    ScriptedPeer silent(PeerScript().silence(), kSilent, 110);
    ScriptedPeer second({mailbox(), mailboxWithNew("n@x"), mailboxWithNew("n@x"), mailboxWithNew("n@x")},
                        kThird, 110);
    ScriptedPeer third({mailbox(), mailboxWithNew("m@x"), mailboxWithNew("m@x")}, kFourth, 110);
    account(1, "Tavs", kSilent, "ole", "pw");
    account(2, "To", kThird, "ole", "pw");
    account(3, "Tre", kFourth, "ole", "pw");
    // Ends that come close together are told at the test's word (the windows' news moment is long).
    form1->SetOpenOnNewMail(true);
    // A tick that waited for row 1 would keep the test for the deadline: this ends row 1 sooner, and
    // the case fails.
    WaitSafety safety(*form1, 30s);
    const auto tick = [&] { guarded([&] { form1->Timer1Timer(form1.get()); }); };
    const std::vector<std::string> two = {"a@x  Et", "b@x  To"};

    tick();
    ASSERT_TRUE(eventually([&] { return panel(1) == "Der er 4 beskeder til afhentning."; }, 20000))
        << panel(1);
    EXPECT_FALSE(safety.fired()) << "rows 2 and 3 waited for row 1";
    EXPECT_TRUE(form1->MailBusy()) << "row 1 still waits";
    std::vector<std::string> listed = two;
    listed.insert(listed.end(), two.begin(), two.end());
    EXPECT_EQ(lines(), listed);
    EXPECT_TRUE(eventually([] { return checkHelpers().size() == 1; }))
        << "the helpers of rows 2 and 3 are reaped while row 1 waits: " << checkHelpers().size() << " left";
    form1->TellNews();
    EXPECT_EQ(sounds.starts().size(), 1u) << "mail waits in rows 2 and 3";
    ASSERT_TRUE(settled());
    EXPECT_TRUE(notifications.received.empty()) << "an account's first check is no news";

    // The next tick checks rows 2 and 3 again while row 1 still waits; their new messages come.
    form1->hide();
    tick();
    ASSERT_TRUE(eventually([&] { return panel(1) == "Der er 6 beskeder til afhentning."; }, 20000))
        << panel(1);
    EXPECT_FALSE(safety.fired());
    EXPECT_EQ(second.connections(), 2);
    EXPECT_EQ(third.connections(), 2);
    EXPECT_EQ(silent.connections(), 1) << "row 1's check is left to go on";
    EXPECT_TRUE(form1->MailBusy());
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"a@x  Et", "b@x  To", "n@x  Ny", "a@x  Et", "b@x  To", "m@x  Ny"}));
    form1->TellNews();
    ASSERT_TRUE(settled());
    ASSERT_EQ(notifications.received.size(), 1u) << "two ends that came together are one notification";
    EXPECT_EQ(notifications.received[0].summary, QStringLiteral("Ny post"));
    EXPECT_EQ(notifications.received[0].body, QStringLiteral("n@x: Ny\nm@x: Ny"));
    EXPECT_EQ(sounds.starts().size(), 2u);
    EXPECT_TRUE(form1->isVisible()) << "\"\xc5"
                                       "ben ved ny post\" brings the window forward";
    EXPECT_TRUE(eventually([] { return checkHelpers().size() == 1; })) << checkHelpers().size() << " left";

    // "Check post" meanwhile checks rows 2 and 3, leaving row 1 to the timer's check, and ends without a
    // box; "Slet post" deletes a line of row 2 while row 1 still waits.
    checkPost();
    EXPECT_EQ(second.connections(), 3);
    EXPECT_EQ(third.connections(), 3);
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    EXPECT_TRUE(form1->MailBusy());
    deleteLine(2); // row 2's "n@x  Ny"
    EXPECT_TRUE(texts(DialogKind::ShowMessage).empty());
    ASSERT_TRUE(second.waitFinished(4));
    EXPECT_NE(second.transcript(3).find("DELE 3\r\n"), std::string::npos) << second.transcript(3);
    EXPECT_EQ(lines(), (std::vector<std::string>{"a@x  Et", "b@x  To", "a@x  Et", "b@x  To", "m@x  Ny"}));
    EXPECT_EQ(panel(1), "Der er 5 beskeder til afhentning.");
    EXPECT_TRUE(form1->MailBusy()) << "row 1 still waits";

    // Row 1's helper is killed: its account fails, and the check is over.
    for (const pid_t helper : checkHelpers())
        ::kill(helper, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !form1->MailBusy(); }, 20000));
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().front(), failureLine("Tavs", kEndedUnexpectedly));
    EXPECT_EQ(panel(0), "Venter...");
    EXPECT_EQ(panel(1), "Der er 5 beskeder til afhentning.");
}

// ---- A helper that breaks costs its own account only

namespace
{
struct BrokenHelper
{
    const char* name;
    // The broken row's user: the stand-in breaks as it says; "ole" is the real helper, killed by the
    // test while its server stays silent.
    std::string user;
    bool killed = false;
    // A hang is seen after the line deadline and the margin; elsewhere both are far beyond the test's
    // patience, so that nothing but the breakage can end the broken row.
    int lineDeadline = TPowersock::kDefaultReadLnTimeOut;
    std::chrono::milliseconds hangMargin = 10min;
};

void PrintTo(const BrokenHelper& c, std::ostream* out)
{
    *out << c.name;
}

class BrokenHelpers : public CheckHelpers, public ::testing::WithParamInterface<BrokenHelper>
{
};
} // namespace

TEST_P(BrokenHelpers, FailOnlyTheirOwnAccount)
{
    const BrokenHelper& c = GetParam();
    ScriptedPeer first(mailboxFrom("a@x"), kGoodFirst, 110);
    ScriptedPeer broken(PeerScript().silence(), kBroken, 110);
    ScriptedPeer last(mailboxFrom("c@x"), kGoodLast, 110);
    account(1, "Et", kGoodFirst, "ole", "pw");
    account(2, "Brudt", kBroken, c.user, "pw");
    account(3, "Tre", kGoodLast, "ole", "pw");
    // The stand-in is the real helper for the good rows.
    std::optional<HelperProgram> standIn;
    if (!c.killed)
        standIn.emplace(BREVKIG_CHECK_STANDIN);
    const std::string program = c.killed ? kHelper : kStandIn;
    form1->NMPOP31.ReadLnTimeOut = c.lineDeadline;
    form1->SetHangMargin(c.hangMargin);

    // The real helper is killed once the good rows are listed and it alone waits on its silent server.
    int helpersLeft = -1;
    WhenTrue kill(
        [&] {
            return c.killed && broken.connections() == 1 && lines().size() == 4 &&
                   childProcesses(::getpid(), program).size() == 1;
        },
        [&] {
            const std::vector<pid_t> left = childProcesses(::getpid(), program);
            helpersLeft = static_cast<int>(left.size());
            for (const pid_t pid : left)
                ::kill(pid, SIGKILL);
        });
    // A broken row that nothing ends would keep the test for the socket's deadline: this ends it
    // sooner, and the case fails.
    bool heldTooLong = false;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        heldTooLong = true;
        for (const pid_t pid : childProcesses(::getpid(), program))
            ::kill(pid, SIGKILL);
        form1->NMPOP31.Cancel();
    });
    safety.start(30000);
    timedCheck();

    EXPECT_FALSE(heldTooLong) << "the broken helper's account was not ended by its breakage";
    if (c.killed) {
        EXPECT_EQ(helpersLeft, 1) << "the broken row's helper alone was left to kill";
    }
    std::vector<std::string> all = linesFrom("a@x");
    all.push_back(failureLine("Brudt", kEndedUnexpectedly));
    for (const std::string& line : linesFrom("c@x"))
        all.push_back(line);
    EXPECT_EQ(lines(), all);
    EXPECT_EQ(panel(1), "Der er 4 beskeder til afhentning.");
    EXPECT_TRUE(dialogs::shown().empty()) << dialogs::shown().front().text;
    EXPECT_TRUE(first.waitFinished(1));
    EXPECT_TRUE(last.waitFinished(1));
    EXPECT_NE(first.transcript().find("QUIT"), std::string::npos) << "the good rows end as usual";
    EXPECT_NE(last.transcript().find("QUIT"), std::string::npos);
    // The program does not wait for a broken helper to end by itself: it is killed.
    EXPECT_TRUE(eventually([&] { return childProcesses(::getpid(), program).empty(); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(
    CheckHelpers, BrokenHelpers,
    ::testing::Values(BrokenHelper{.name = "KilledInMidCheck", .user = "ole", .killed = true},
                      BrokenHelper{.name = "WritesGarbage", .user = "garbage"},
                      BrokenHelper{.name = "Crashes", .user = "crash"},
                      BrokenHelper{.name = "QuitsWithoutAResult", .user = "quits"},
                      // A short deadline and margin: the hang is seen without waiting out a real deadline.
                      // The margin leaves the good rows' helpers time to start on a loaded machine.
                      BrokenHelper{.name = "Hangs", .user = "hang", .lineDeadline = 1000, .hangMargin = 8s}),
    CaseName());

// The program cuts a helper's failure as the helper would have: it takes no helper's word for what is fit
// for the window.
TEST_F(CheckHelpers, AFailureOfAMegabyteFromAHelperIsCutToTwoHundredCharacters)
{
    account(1, "Brudt", kBroken, "failure", "pw");
    const HelperProgram standIn(BREVKIG_CHECK_STANDIN);
    const std::string shown = "-ERR " + std::string(194, 'x') + "\x85.";
    timedCheck();
    EXPECT_EQ(lines(), std::vector<std::string>{failureLine("Brudt", shown)});
    checkPost();
    EXPECT_EQ(texts(DialogKind::ErrorBox), std::vector<std::string>{shown});
}

// ---- The same result as one account after another

namespace
{
// What a check shows: the lines, what each stands for, and the total.
struct Shown
{
    std::vector<std::string> lines;
    std::vector<std::tuple<int, std::string, HeaderDigest, HeaderDigest, int, std::string>> messages;
    std::string total;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << shown.total << "\n";
    for (const std::string& line : shown.lines)
        *out << "  " << line << "\n";
}
} // namespace

TEST_F(CheckHelpers, TenAccountsOnOneDovecotShowWhatOneAfterAnotherShows)
{
    DovecotFixture dovecot(kDovecot, 110);
    constexpr int kAccounts = 10;
    int messages = 0;
    for (int i = 0; i < kAccounts; ++i) {
        const std::string user = "konto" + std::to_string(i);
        dovecot.addUser(user, "pw" + std::to_string(i));
        for (int m = 0; m <= i % 3; ++m, ++messages)
            dovecot.addMessage(user, "From: afsender" + std::to_string(i) +
                                         "@example.dk\r\nSubject: Besked " + std::to_string(i) + "." +
                                         std::to_string(m) + "\r\nMessage-ID: <" + std::to_string(i) + "." +
                                         std::to_string(m) + "@example.dk>\r\n\r\nHej.\r\n");
    }
    BREVKIG_START_DOVECOT(dovecot);

    const auto check = [&] {
        for (int i = 0; i < kAccounts; ++i)
            account(i + 1, "Konto " + std::to_string(i), kDovecot, "konto" + std::to_string(i),
                    "pw" + std::to_string(i));
        timedCheck();
        Shown shown;
        shown.lines = lines();
        for (int row = 0; form1->LineAt(row); ++row) {
            const std::optional<MessageIdentity>& m = form1->LineAt(row)->message;
            if (m)
                shown.messages.emplace_back(m->number, m->uid, m->messageId, m->headers, m->bytes,
                                            accountOf(*m).user);
        }
        shown.total = panel(1);
        return shown;
    };
    Shown oneAfterAnother;
    {
        const ChecksInProcess inProcess;
        oneAfterAnother = check();
    }
    // Both checks are first checks.
    restartForgettingListings();
    const CountedChecks counted;
    ASSERT_TRUE(counted.valid());
    const Shown sideBySide = check();

    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    EXPECT_EQ(oneAfterAnother.lines.size(), static_cast<std::size_t>(messages));
    EXPECT_EQ(oneAfterAnother.total, "Der er " + std::to_string(messages) + " beskeder til afhentning.");
    EXPECT_EQ(sideBySide, oneAfterAnother);
    EXPECT_EQ(counted.started(), kAccounts) << "each account in a helper of its own";
}

// ---- The certificate question, from two helpers at once

TEST_F(CheckHelpers, TheCertificateQuestionsOfTwoHelpersAreAskedOneAfterTheOtherAndKeptByTheWindowAlone)
{
    const QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    TestCertificates made(files.path().toStdString());
    // Certificates of the test's CA, which nobody here trusts.
    const TestCertificates::Server firstCert = made.server("first", kTlsFirst);
    const TestCertificates::Server secondCert = made.server("second", kTlsSecond);
    const auto tlsMailbox = [](const TestCertificates::Server& cert, const std::string& sender) {
        return mailbox({{"TOP 1 0", "+OK\r\nFrom: " + sender + "\r\nSubject: Et\r\n\r\n.\r\n"},
                        {"TOP 2 0", "+OK\r\nFrom: " + sender + "\r\nSubject: To\r\n\r\n.\r\n"}},
                       "+OK POP3 ready\r\n", PeerScript().tls(cert.certFile, cert.keyFile));
    };
    ScriptedPeer first(tlsMailbox(firstCert, "a@x"), kTlsFirst, 110);
    ScriptedPeer second(tlsMailbox(secondCert, "b@x"), kTlsSecond, 110);
    const std::string firstServer = std::string(kTlsFirst) + ":110";
    const std::string secondServer = std::string(kTlsSecond) + ":110";
    account(1, "Et", "pop3s://" + firstServer, "ole", "pw");
    account(2, "To", "pop3s://" + secondServer, "ole", "pw");
    std::filesystem::remove(certtrust::filePath());
    certtrust::forgetRefusals();

    int open = 0;
    bool nested = false;
    bool bothWaitedAtOnce = false;
    std::vector<std::string> asked;
    dialogs::Answerer before = dialogs::setAnswerer([&](const DialogRecord& box) {
        if (box.kind != DialogKind::MessageBox)
            return IDOK;
        nested = nested || open > 0;
        ++open;
        asked.push_back(box.text);
        if (asked.size() == 1) {
            // Both helpers have their server's certificate (each server greets right after its
            // handshake): the other's question comes while this box is open, and must wait for it.
            bothWaitedAtOnce = eventually([&] { return first.sent() > 0 && second.sent() > 0; }, 30000);
            eventually([&] { return nested; }, 500);
        }
        --open;
        return IDOK;
    });
    checkPost();
    dialogs::setAnswerer(std::move(before));

    EXPECT_TRUE(bothWaitedAtOnce) << "the second server was not reached while the first question was open";
    EXPECT_FALSE(nested) << "a question came while another was open";
    ASSERT_EQ(asked.size(), 2u);
    std::set<std::string> servers;
    for (const std::string& text : asked) {
        EXPECT_EQ(text.rfind("Serverens certifikat kan ikke godkendes.", 0), 0u) << text;
        for (const std::string& server : {firstServer, secondServer})
            if (text.find("Server: " + server + "\n") != std::string::npos)
                servers.insert(server);
    }
    EXPECT_EQ(servers, (std::set<std::string>{firstServer, secondServer})) << "one question for each server";
    EXPECT_TRUE(boxes(DialogKind::ErrorBox).empty());
    std::vector<std::string> all = linesFrom("a@x");
    for (const std::string& line : linesFrom("b@x"))
        all.push_back(line);
    EXPECT_EQ(lines(), all);
    // The answers are kept by the window's process, in its file; a helper can write none of its own
    // (tests/helper/ConfinementTest).
    const std::string trusted = readFile(certtrust::filePath());
    EXPECT_NE(trusted.find(firstServer + " " + firstCert.sha256), std::string::npos) << trusted;
    EXPECT_NE(trusted.find(secondServer + " " + secondCert.sha256), std::string::npos) << trusted;

    // The next check's helpers are told: nobody is asked again.
    dialogs::clearShown();
    checkPost();
    EXPECT_TRUE(dialogs::shown().empty()) << dialogs::shown().front().text;
    EXPECT_EQ(lines(), all);
    std::filesystem::remove(certtrust::filePath());
}
