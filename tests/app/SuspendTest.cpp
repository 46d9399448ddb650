// The check across the machine's sleep and the network's changes, through the real main window
// (offscreen) and the real program: logind and NetworkManager are stand-ins on a private bus that stands
// for the system bus (tests/support/desktop/with-system-bus), and notifications go to a stand-in server on a
// private session bus. A sleep ends a running check or deletion at once, without a box, a QUIT or a
// notification; a check follows the waking as soon as the network is there, and the network's return
// after a check that could not reach a server.
//
// Qt loads its network backend once per process: this file runs twice, once with a stand-in
// NetworkManager (test_suspend) and once with none (test_suspend_nobackend, the NoNetworkBackend tests).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDBusConnection>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include "app/UnattendedWatch.h"
#include "check/CheckHelper.h"
#include "config/AccountFile.h"
#include "config/SettingsFile.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Dialogs.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/CountedChecks.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/StandInProcess.h"
#include "tests/support/common/TestCertificates.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/common/WhenTrue.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/notifications/NotificationServer.h"
#include "tests/support/programs/Programs.h"
#include "tests/support/windows/RunningWindows.h"

using namespace std::chrono_literals;

namespace
{
constexpr char kSilent[] = "127.0.0.110";
constexpr char kFirst[] = "127.0.0.111";
constexpr char kLast[] = "127.0.0.112";
// Nothing listens here: a connect is refused.
constexpr char kRefusing[] = "127.0.0.113";
constexpr char kGood[] = "127.0.0.114";
constexpr char kProgramServer[] = "127.0.0.115";

const std::vector<std::string> kListed = {"a@x  Et", "b@x  To"};

// The stand-in NetworkManager of the whole process: Qt's backend, once loaded, stays with it. None where
// BREVKIG_NO_NETWORK_BACKEND is set.
StandInProcess* networkManager = nullptr;

class NetworkManagerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("BREVKIG_NO_NETWORK_BACKEND"))
            return;
        m_process = std::make_unique<StandInProcess>("StandInNetworkManager.py",
                                                     QStringList{QStringLiteral("online")});
        ASSERT_TRUE(m_process->started());
        networkManager = m_process.get();
    }
    void TearDown() override
    {
        networkManager = nullptr;
        m_process.reset();
    }

private:
    std::unique_ptr<StandInProcess> m_process;
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new NetworkManagerEnvironment);

// Changes what the stand-in NetworkManager says, and waits until the watch has heard it.
void setNetwork(NetworkWatch& watch, const std::string& word, Reachability reachability)
{
    ASSERT_NE(networkManager, nullptr);
    const int before = networkManager->count("state " + word);
    networkManager->send(word);
    ASSERT_TRUE(networkManager->waitFor("state " + word, before + 1));
    ASSERT_TRUE(eventually([&] { return watch.reachability() == reachability; }));
}

// The real windows, with the watch over sleep and the network that start-up gives them, and a stand-in
// logind that hands out locks (or refuses them).
class Unattended : public ::testing::Test, public RunningWindows
{
protected:
    void SetUp() override { start(false); }

    void start(bool refuseLock)
    {
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(QDBusConnection::systemBus().isConnected()) << "run under with-system-bus";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(notifications.start());
        logind.emplace("StandInLogind.py",
                       refuseLock ? QStringList{QStringLiteral("--refuse")} : QStringList{});
        ASSERT_TRUE(logind->started());
        watch.emplace(*form1);
        ASSERT_TRUE(watch->sleep().listening());
        ASSERT_TRUE(logind->waitFor(refuseLock ? "refused" : "taken 1"));
        ASSERT_TRUE(eventually([&] { return watch->sleep().holdsLock() != refuseLock; }));
        // Nothing comes of the delay after waking unless a test shortens it.
        watch->network().setWakeDelay(1h);
        watch->network().setClock([this] { return now; });
        // The timer on, at 300 s: no tick of its own comes while a test runs. Precise, so that the time it
        // has left tells when it was started (a coarse timer's may be later by 5 % of the interval).
        form1->Timer1.setTimerType(Qt::PreciseTimer);
        form1->SetIntervalIndex(6);
        form1->CheckBox1->setChecked(true);
        ASSERT_TRUE(form1->Timer1.isActive());
    }

    void TearDown() override
    {
        watch.reset();
        dialogs::setAnswerer([](const DialogRecord&) { return IDOK; });
    }

    // Wakes the machine and waits until the program has taken its new lock: it has handled the waking
    // then, and made whatever check comes of it at once.
    void wake(int lock)
    {
        logind->send("wake");
        ASSERT_TRUE(logind->waitFor("taken " + std::to_string(lock)));
    }

    NotificationServer notifications;
    std::optional<StandInProcess> logind;
    std::optional<UnattendedWatch> watch;
    NetworkWatch::Clock::time_point now = NetworkWatch::Clock::time_point{} + 24h;
};

// ---- A sleep while a check or a deletion waits on a server that says no more

enum class Operation
{
    TimedCheck,
    CheckPost,
    Delete
};

struct SleepCase
{
    const char* name;
    Operation operation;
    // Refused: the sleep is only heard after waking, just before the waking.
    bool lockRefused;

    friend void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }
};

class SleepWhileWaiting : public Unattended, public ::testing::WithParamInterface<SleepCase>
{
protected:
    void SetUp() override { start(GetParam().lockRefused); }
};
} // namespace

TEST_P(SleepWhileWaiting, EndsItAtOnceWithoutABoxAQuitOrANotificationAndChecksOnWaking)
{
    const SleepCase& c = GetParam();
    ASSERT_TRUE(networkManager);
    setNetwork(watch->network(), "online", Reachability::Online);
    const bool deletion = c.operation == Operation::Delete;
    // Row 2 goes silent: at STAT in a check, at DELE in a deletion. Its later connections are served.
    // Every row's check starts at once: in a check, row 3 goes silent at STAT too, so that the sleep
    // meets two checks that wait, and row 1's, done.
    ScriptedPeer first(mailbox(), kFirst, 110);
    std::vector<PeerScript> scripts;
    if (deletion)
        scripts = {mailbox(), mailbox({{"DELE", ""}}), mailbox()};
    else
        scripts = {mailbox({{"STAT", ""}}), mailbox()};
    ScriptedPeer silent(scripts, kSilent, 110);
    ScriptedPeer last(deletion ? std::vector<PeerScript>{mailbox()}
                               : std::vector<PeerScript>{mailbox({{"STAT", ""}}), mailbox()},
                      kLast, 110);
    account(1, "Først", kFirst, "ole", "pw");
    account(2, "Tavs", kSilent, "ole", "pw");
    account(3, "Sidst", kLast, "ole", "pw");
    if (deletion) {
        checkPost();
        ASSERT_EQ(lines().size(), 6u);
        ASSERT_TRUE(silent.waitFinished(1));
    }
    const std::vector<std::string> before = lines();
    const std::string totalBefore = panel(1);
    const int connection = deletion ? 1 : 0;

    const auto waiting = [&] {
        // In a check, row 1's has ended (its share counted) while rows 2 and 3 wait.
        if (!deletion && (lines() != kListed || panel(1) != "Der er 2 beskeder til afhentning." ||
                          last.transcript(0).find("STAT") == std::string::npos))
            return false;
        return form1->MailBusy() && silent.connections() == connection + 1 &&
               silent.transcript(connection).find(deletion ? "DELE" : "STAT") != std::string::npos;
    };
    std::chrono::steady_clock::time_point ended;
    std::size_t serversBefore = 0;
    WhenTrue sleep(waiting, [&] {
        serversBefore = forkServers(::getpid()).size();
        logind->send(c.lockRefused ? "sleep\nwake" : "sleep");
        // No check can start before this: the one after waking comes once the sleep has been heard.
        ended = std::chrono::steady_clock::now();
    });
    // A sleep that does not end the wait would keep the test here for the socket's two minutes: the
    // cancel of the deletion's client, or the end of the check's helpers, ends it sooner, and the test
    // fails.
    WaitSafety safety(*form1, std::chrono::seconds(20));
    switch (c.operation) {
    case Operation::TimedCheck:
        timedCheck();
        break;
    case Operation::CheckPost:
        checkPost();
        break;
    case Operation::Delete:
        deleteLine(2); // row 2's first message
        break;
    }
    safety.stop();
    ASSERT_TRUE(sleep.done());
    EXPECT_FALSE(safety.fired()) << "the operation returned only when the client gave up";
    EXPECT_FALSE(form1->NMPOP31.Connected);
    EXPECT_TRUE(dialogs::shown().empty()) << dialogs::shown().front().text;
    EXPECT_TRUE(silent.waitFinished(connection + 1));
    const std::string said = silent.transcript(connection);
    EXPECT_EQ(said.find("QUIT"), std::string::npos) << "the connection dropped without QUIT: " << said;
    if (deletion) {
        EXPECT_NE(said.find("DELE 1\r\n"), std::string::npos) << said;
        EXPECT_EQ(lines(), before) << "the line of the message that stays stays";
        EXPECT_EQ(panel(1), totalBefore);
    } else if (c.operation == Operation::CheckPost || !c.lockRefused) {
        // Row 1's lines stay; rows 2 and 3 have no failure line, and row 3's connection too dropped
        // without QUIT. (A tick that hears the sleep only on waking has the waking's check come at once,
        // beside nothing: that check's end is what the tick's wait sees.)
        EXPECT_EQ(lines(), kListed);
        EXPECT_TRUE(last.waitFinished(1));
        EXPECT_EQ(last.transcript(0).find("QUIT"), std::string::npos) << last.transcript(0);
        EXPECT_EQ(last.connections(), 1);
        // Row 1's check had ended: its share counts at once. Rows 2 and 3, unfinished, add nothing.
        EXPECT_EQ(panel(1), "Der er 2 beskeder til afhentning.");
        EXPECT_EQ(panel(0), "Venter...");
    }
    EXPECT_FALSE(form1->LastCheckFailedOnConnection());
    EXPECT_EQ((*tray)->longTips()[0], "") << "no account counts as failing";
    EXPECT_TRUE(form1->Timer1.isActive());

    if (!c.lockRefused) {
        // The lock goes once the check or deletion has ended; the waking takes a new one, and checks.
        ASSERT_TRUE(logind->waitFor("released 1"));
        EXPECT_FALSE(watch->sleep().holdsLock());
        ASSERT_TRUE(settled());
        EXPECT_TRUE(notifications.received.empty());
        // The helpers' fork server went with the sleep; the waking's check starts another.
        EXPECT_EQ(serversBefore, 1u);
        EXPECT_EQ(forkServers(::getpid()), std::vector<pid_t>{}) << "the fork server outlived the sleep";
        wake(2);
        // The new lock's reply comes as the waking's check runs beside it.
        EXPECT_TRUE(eventually([&] { return watch->sleep().holdsLock(); }));
    }
    // The network is online: the check comes at once after waking, every account in it, and the
    // timer's interval counts from it.
    const int used = connection + 2;
    ASSERT_TRUE(eventually([&] { return silent.connections() == used && !form1->MailBusy(); }));
    EXPECT_EQ(lines().size(), 6u);
    EXPECT_EQ(last.connections(), 2);
    EXPECT_EQ(first.connections(), 2);
    // The timer's whole interval counts from a moment after the operation ended: it was started anew.
    const auto left = std::chrono::milliseconds{form1->Timer1.remainingTime()};
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    EXPECT_GE(left, 300s - since - 1ms) << "the timer was started anew for the check";
    EXPECT_TRUE(dialogs::shown().empty());
    ASSERT_TRUE(settled());
    EXPECT_EQ(notifications.received.size(), 0u) << "nothing is notified";
}

INSTANTIATE_TEST_SUITE_P(Suspend, SleepWhileWaiting,
                         ::testing::Values(SleepCase{"TimedCheck", Operation::TimedCheck, false},
                                           SleepCase{"CheckPost", Operation::CheckPost, false},
                                           SleepCase{"Deletion", Operation::Delete, false},
                                           SleepCase{"TimedCheckHeardAfterWaking", Operation::TimedCheck,
                                                     true},
                                           SleepCase{"CheckPostHeardAfterWaking", Operation::CheckPost, true},
                                           SleepCase{"DeletionHeardAfterWaking", Operation::Delete, true}),
                         CaseName());

TEST_F(Unattended, ACheckBegunAsTheMachineWentToSleepEndsOnWakingAndTheWakingChecks)
{
    setNetwork(watch->network(), "online", Reachability::Online);
    ScriptedPeer silent({mailbox({{"STAT", ""}}), mailbox()}, kSilent, 110);
    account(1, "Tavs", kSilent, "ole", "pw");
    logind->send("sleep");
    ASSERT_TRUE(logind->waitFor("released 1"));
    // A tick comes after the lock went, before the machine sleeps; on waking its connection is dead.
    WhenTrue waking(
        [&] { return form1->MailBusy() && silent.transcript(0).find("STAT") != std::string::npos; },
        [&] { logind->send("wake"); });
    WaitSafety safety(*form1, std::chrono::seconds(20));
    timedCheck();
    safety.stop();
    ASSERT_TRUE(waking.done());
    EXPECT_FALSE(safety.fired()) << "the check returned only when the client gave up";
    EXPECT_TRUE(silent.waitFinished(1));
    EXPECT_EQ(silent.transcript(0).find("QUIT"), std::string::npos) << silent.transcript(0);
    ASSERT_TRUE(eventually([&] { return silent.connections() == 2 && !form1->MailBusy(); }));
    EXPECT_EQ(lines(), kListed);
    EXPECT_TRUE(dialogs::shown().empty());
}

// ---- Waking

namespace
{
struct WakingCase
{
    const char* name;
    const char* network; // what the stand-in says when the machine wakes
    Reachability reachability;

    friend void PrintTo(const WakingCase& c, std::ostream* os) { *os << c.name; }
};

class Waking : public Unattended, public ::testing::WithParamInterface<WakingCase>
{
};
} // namespace

TEST_P(Waking, ChecksAsSoonAsTheNetworkIsReachableAndTheIntervalCountsFromThatCheck)
{
    const WakingCase& c = GetParam();
    ScriptedPeer good(mailbox(), kGood, 110);
    account(1, "God", kGood, "ole", "pw");
    setNetwork(watch->network(), c.network, c.reachability);
    logind->send("sleep");
    ASSERT_TRUE(logind->waitFor("released 1"));
    // Some time of the interval has passed before the machine wakes.
    ASSERT_FALSE(eventually([] { return false; }, 50));
    const auto waking = std::chrono::steady_clock::now();
    wake(2);
    // A check has begun: it runs, or has connected.
    const auto checked = [&] { return form1->MailBusy() || good.connections() > 0; };
    switch (c.reachability) {
    case Reachability::Online:
        EXPECT_TRUE(checked()) << "at once";
        break;
    case Reachability::Unknown:
        EXPECT_FALSE(checked()) << "not before the delay";
        // The delay passes.
        watch->network().setWakeDelay(1ms);
        break;
    case Reachability::Offline:
        ASSERT_FALSE(eventually(checked, 300)) << "not while the network is away";
        setNetwork(watch->network(), "online", Reachability::Online);
        EXPECT_TRUE(checked()) << "at the change";
        break;
    }
    ASSERT_TRUE(eventually([&] { return good.connections() == 1 && !form1->MailBusy(); }));
    EXPECT_EQ(lines(), kListed);
    // The whole interval counts from a moment after the waking: the timer was started anew. (The check
    // in a helper of its own takes longer than the time the test let pass before the waking.)
    const auto left = std::chrono::milliseconds{form1->Timer1.remainingTime()};
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waking);
    EXPECT_GE(left, 300s - since - 1ms);
    EXPECT_EQ(form1->Timer1.interval(), 300000);
    // One check for the one waking.
    ASSERT_FALSE(eventually([&] { return form1->MailBusy() || good.connections() > 1; }, 100));
}

INSTANTIATE_TEST_SUITE_P(Suspend, Waking,
                         ::testing::Values(WakingCase{"Online", "online", Reachability::Online},
                                           WakingCase{"Unknown", "unknown", Reachability::Unknown},
                                           WakingCase{"DisconnectedThenOnline", "offline",
                                                      Reachability::Offline}),
                         CaseName());

TEST_F(Unattended, WakingWithTheTimerOffChecksNothing)
{
    ScriptedPeer good(mailbox(), kGood, 110);
    account(1, "God", kGood, "ole", "pw");
    setNetwork(watch->network(), "offline", Reachability::Offline);
    form1->CheckBox1->setChecked(false);
    logind->send("sleep");
    wake(2);
    setNetwork(watch->network(), "online", Reachability::Online);
    EXPECT_FALSE(form1->MailBusy());
    EXPECT_EQ(good.connections(), 0);
    EXPECT_FALSE(form1->Timer1.isActive());
}

// ---- Back on the network

namespace
{
struct ReturnCase
{
    const char* name;
    // Row 1's server: refusing the connection, or refusing the log-in.
    bool connectionRefused;

    friend void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }
};

class BackOnTheNetwork : public Unattended, public ::testing::WithParamInterface<ReturnCase>
{
};
} // namespace

TEST_P(BackOnTheNetwork, ChecksAtOnceAfterAConnectionFailureAndNotTwiceWithinTenSeconds)
{
    const ReturnCase& c = GetParam();
    // A refused connection leaves no trace at any server; with one account, a check is one connect.
    const CountedChecks checks;
    ASSERT_TRUE(checks.valid());
    ScriptedPeer refusing(mailbox({{"PASS", "-ERR [AUTH] nope\r\n"}}), kGood, 110);
    account(1, "Konto", c.connectionRefused ? kRefusing : kGood, "ole", "pw");
    // The network's change starts its check at once; every check has ended when its count is read.
    const auto connects = [&] {
        EXPECT_TRUE(eventually([&] { return !form1->MailBusy(); }));
        if (!c.connectionRefused) {
            EXPECT_EQ(refusing.connections(), checks.started());
        }
        return checks.started();
    };
    setNetwork(watch->network(), "offline", Reachability::Offline);
    timedCheck();
    ASSERT_EQ(connects(), 1);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(form1->LastCheckFailedOnConnection(), c.connectionRefused) << lines()[0];

    // Online: a check at once where the connection failed.
    now += 1min;
    setNetwork(watch->network(), "online", Reachability::Online);
    const int first = c.connectionRefused ? 2 : 1;
    EXPECT_EQ(connects(), first);
    // Away and back within 10 s of that check: no check.
    now += 4s;
    setNetwork(watch->network(), "offline", Reachability::Offline);
    now += 5s;
    setNetwork(watch->network(), "online", Reachability::Online);
    EXPECT_EQ(connects(), first);
    // Away and back once 10 s have passed: a check again.
    setNetwork(watch->network(), "offline", Reachability::Offline);
    now += 1s;
    setNetwork(watch->network(), "online", Reachability::Online);
    EXPECT_EQ(connects(), c.connectionRefused ? 3 : 1);
    EXPECT_TRUE(dialogs::shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Suspend, BackOnTheNetwork,
                         ::testing::Values(ReturnCase{"ConnectionRefused", true},
                                           ReturnCase{"LogInRefused", false}),
                         CaseName());

// ---- The watches of IMAP rows

namespace
{
constexpr char kWatched[] = "127.0.0.116";

struct WatchCertificates
{
    QTemporaryDir folder;
    TestCertificates made{folder.path().toStdString()};
    TestCertificates::Server server = made.server("watched", kWatched);
};

// The test CA is trusted by the process and its helpers (SSL_CERT_FILE reaches them).
const WatchCertificates& watchCerts()
{
    static WatchCertificates* made = [] {
        auto* c = new WatchCertificates;
        ::setenv("SSL_CERT_FILE", c->made.caFile().c_str(), 1);
        return c;
    }();
    return *made;
}

// An imaps:// mailbox with IDLE and nothing unread, on every connection: a watch waits in IDLE, a check
// logs out.
PeerScript emptyIdleMailbox()
{
    return PeerScript()
        .tls(watchCerts().server.certFile, watchCerts().server.keyFile)
        .send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] ready\r\n")
        .expect("A1 AUTHENTICATE PLAIN AGFubgBwdw==")
        .send("A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n")
        .expect("A2 EXAMINE \"INBOX\"")
        .send("* 0 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\nA2 OK done\r\n")
        .expect("A3 UID SEARCH UNSEEN")
        .send("* SEARCH\r\nA3 OK done\r\n")
        .replies({{"A4 IDLE", "+ idling\r\n"}, {"A4 LOGOUT", "* BYE\r\nA4 OK bye\r\n", PeerReply::Close}});
}

// The connections that the row's watches made: those of helpers that are watches at the time.
int watchConnections(const ScriptedPeer& peer, const std::vector<pid_t>& watches)
{
    int count = 0;
    for (int i = 0; i < peer.connections(); ++i)
        count += std::find(watches.begin(), watches.end(), peer.client(i).pid) != watches.end() ? 1 : 0;
    return count;
}
} // namespace

TEST_F(Unattended, ASleepEndsTheWatchesAndWakingStartsThemAgainAtOnce)
{
    setNetwork(watch->network(), "online", Reachability::Online);
    ScriptedPeer imap(emptyIdleMailbox(), kWatched, 993);
    imap.noteClients();
    account(1, "Ann", std::string("imaps://") + kWatched, "ann", "pw");
    form1->FollowWatches();
    ASSERT_TRUE(eventually([&] { return lines() == std::vector<std::string>{"No Messages"}; }, 20000));
    const std::vector<pid_t> before = form1->WatchProcesses();
    ASSERT_EQ(before.size(), 1u);

    logind->send("sleep");
    ASSERT_TRUE(logind->waitFor("released 1"));
    EXPECT_TRUE(processGone(before[0]));
    EXPECT_TRUE(form1->WatchProcesses().empty());

    wake(2);
    const std::vector<pid_t> after = form1->WatchProcesses();
    ASSERT_EQ(after.size(), 1u) << "the waking started no watch";
    EXPECT_NE(after[0], before[0]);
    EXPECT_TRUE(eventually([&] { return watchConnections(imap, after) == 1; }, 20000));
    EXPECT_TRUE(dialogs::shown().empty());
}

TEST_F(Unattended, TheNetworkBackStartsAWatchThatWaitsOutItsBackOffAtOnce)
{
    setNetwork(watch->network(), "online", Reachability::Online);
    // The first connection ends at once; the watch would wait an hour before the next.
    ScriptedPeer imap({PeerScript().close(), emptyIdleMailbox()}, kWatched, 993);
    imap.noteClients();
    WatchRun::Times times;
    times.retryFirst = 1h;
    times.retryMost = 1h;
    form1->SetWatchTimes(times);
    account(1, "Ann", std::string("imaps://") + kWatched, "ann", "pw");
    form1->FollowWatches();
    ASSERT_TRUE(eventually([&] { return lines().size() == 1 && lines()[0].find("Ann") != std::string::npos; },
                           20000));
    const std::vector<pid_t> waiting = form1->WatchProcesses();
    ASSERT_EQ(waiting.size(), 1u);

    setNetwork(watch->network(), "offline", Reachability::Offline);
    setNetwork(watch->network(), "online", Reachability::Online);
    const std::vector<pid_t> again = form1->WatchProcesses();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], waiting[0]);
    EXPECT_TRUE(eventually([&] { return watchConnections(imap, again) == 1; }, 20000));
    EXPECT_TRUE(dialogs::shown().empty());
}

// ---- The real program

namespace
{
// The program in a folder of its own, its timer on at 300 s with one account.
class Program : public InWorkFolder
{
protected:
    std::unique_ptr<RunningProgram>
    run(const std::string& settings,
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        writeFile(kSettingsFileName, settings);
        writeFile(kAccountFileName, std::string("Hjem;") + kProgramServer + ";ole;pw;J#");
        const QString path =
            QString::fromLocal8Bit(qgetenv("BREVKIG_BUILD_DIR")) + QStringLiteral("/app/brevkig");
        return std::make_unique<RunningProgram>(path, QStringList{}, environment, folder.path());
    }
};
} // namespace

TEST_F(Program, ASleepEndsItsCheckAtOnceAndTheWakingChecksAgain)
{
    ASSERT_TRUE(networkManager);
    ASSERT_TRUE(networkManager->waitFor("ready"));
    networkManager->send("online");
    ASSERT_TRUE(networkManager->waitFor("state online"));
    StandInProcess logind("StandInLogind.py");
    ASSERT_TRUE(logind.started());
    ScriptedPeer peer({PeerScript().silence(), mailbox()}, kProgramServer, 110);
    std::unique_ptr<RunningProgram> program = run(std::string("TF6\0", 4));
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(logind.waitFor("taken 1", 1, 30000)) << program->err().toStdString();
    // No tick comes for 300 s: the waking checks, at once as the network is online.
    logind.send("sleep");
    ASSERT_TRUE(logind.waitFor("released 1"));
    logind.send("wake");
    ASSERT_TRUE(logind.waitFor("taken 2"));
    ASSERT_TRUE(peer.waitConnections(1, 30s));
    // The server says nothing: the check waits, and the sleep ends it at once, without a word sent.
    logind.send("sleep");
    ASSERT_TRUE(peer.waitFinished(1, 10s)) << "the greeting's deadline is two minutes";
    EXPECT_EQ(peer.transcript(0), "");
    ASSERT_TRUE(logind.waitFor("released 2"));
    logind.send("wake");
    ASSERT_TRUE(peer.waitFinished(2, 30s)) << program->err().toStdString();
    EXPECT_EQ(peer.transcript(1).substr(peer.transcript(1).size() - 6), "QUIT\r\n");
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(program->terminate()) << program->err().toStdString();
}

// ---- Without a network backend, and without a system bus

TEST_F(Unattended, NoNetworkBackendChecksTheDelayAfterWaking)
{
    if (networkManager)
        GTEST_SKIP() << "runs as test_suspend_nobackend";
    EXPECT_FALSE(watch->network().hasBackend());
    EXPECT_EQ(watch->network().reachability(), Reachability::Unknown);
    // A check within 6 s of waking: the delay a fresh watch waits.
    EXPECT_EQ(NetworkWatch(*form1).wakeDelay(), 5s);

    ScriptedPeer good(mailbox(), kGood, 110);
    account(1, "God", kGood, "ole", "pw");
    logind->send("sleep");
    wake(2);
    EXPECT_FALSE(form1->MailBusy()) << "not at once";
    EXPECT_EQ(good.connections(), 0) << "not at once";
    watch->network().setWakeDelay(1ms);
    ASSERT_TRUE(eventually([&] { return good.connections() == 1 && !form1->MailBusy(); }));
    EXPECT_EQ(lines(), kListed);
}

TEST_F(Program, NoSystemBusStartsAndChecksAsBefore)
{
    if (networkManager)
        GTEST_SKIP() << "runs as test_suspend_nobackend";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + folder.path() + QStringLiteral("/no-system-bus"));
    ScriptedPeer peer(mailbox(), kProgramServer, 110);
    // The timer on at 5 s: its first tick checks.
    std::unique_ptr<RunningProgram> program = run(std::string("TF0\0", 4), environment);
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(peer.waitFinished(1, 30s)) << program->err().toStdString();
    EXPECT_EQ(peer.transcript(0).substr(peer.transcript(0).size() - 6), "QUIT\r\n");
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(program->terminate()) << program->err().toStdString();
}
