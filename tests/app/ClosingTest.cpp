// Ending the program ends it: a close while a check or a deletion waits on a server that stays silent
// (through the real main window, offscreen), and the signals and the session's end that close the
// program as "Afslut" does (the real program, started in a folder of its own).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "config/AccountFile.h"
#include "config/SettingsFile.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/CloseRequests.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/FolderEvents.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/common/TwoMessageMailbox.h"
#include "tests/support/common/WhenTrue.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/windows/RunningWindows.h"

using namespace std::chrono_literals;

namespace
{
// ---- A close while an operation waits, in this process

enum class Operation
{
    Check,  // "Check post" against a server that never greets
    Delete, // "Slet post" against a server that never answers DELE
};

struct WaitingClose
{
    const char* name;
    Operation operation;
    std::function<void(TForm1&)> close;

    friend void PrintTo(const WaitingClose& c, std::ostream* os) { *os << c.name; }
};

void afslut(TForm1& form)
{
    QTest::mouseClick(form.Button5, Qt::LeftButton);
}

void closeBox(TForm1& form)
{
    form.close();
}

void sigterm(TForm1&)
{
    ::kill(::getpid(), SIGTERM);
}

void sighup(TForm1&)
{
    ::kill(::getpid(), SIGHUP);
}

void sessionEnd(TForm1&)
{
    CloseRequests::sessionEnding();
}

// What a platform sends when it asks the application to quit, the session manager's end on some
// desktops among them (the offscreen platform never does).
void platformQuit(TForm1&)
{
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

class ClosingWhileWaiting : public ::testing::TestWithParam<WaitingClose>, public RunningWindows
{
};

const std::vector<std::string> kListed = {"a@x  Et", "b@x  To"};

} // namespace

TEST_P(ClosingWhileWaiting, EndsTheWaitAtOnceWritesTheSettingsOnceAndShowsNothing)
{
    const WaitingClose& c = GetParam();
    ASSERT_TRUE(folder.valid());
    FolderEvents events(folder.path());
    ASSERT_TRUE(events.valid());
    CloseRequests requests;
    Application->MainForm = form1.get();
    form1->SetOpenOnNewMail(true);
    form1->SetIntervalIndex(3);

    const std::string server = c.operation == Operation::Check ? "127.0.0.70" : "127.0.0.71";
    // The server says nothing more once the operation waits on it; the socket's own deadline is the
    // usual two minutes, far beyond anything this test waits for.
    std::vector<PeerScript> scripts;
    if (c.operation == Operation::Check)
        scripts = {PeerScript().silence()};
    else
        scripts = {mailbox(), mailbox({{"DELE", ""}})};
    ScriptedPeer peer(scripts, server, 110);
    account(1, "Hjem", server, "ole", "pw");
    ASSERT_EQ(form1->NMPOP31.ReadLnTimeOut, TPowersock::kDefaultReadLnTimeOut);

    std::function<bool()> waiting;
    if (c.operation == Operation::Check) {
        // The account's helper has connected, and waits for the greeting.
        waiting = [&] { return peer.connections() == 1 && checkHelpers().size() == 1; };
    } else {
        checkPost();
        ASSERT_EQ(lines(), kListed);
        ASSERT_TRUE(peer.waitFinished(1));
        waiting = [&] { return peer.transcript(1).find("DELE") != std::string::npos; };
    }
    WhenTrue close(waiting, [&] { c.close(*form1); });
    // A close that does not end the wait would keep the test here for the socket's deadline: a
    // cancel of the deletion's client, or the end of the check's helper, ends it sooner, and the test
    // fails.
    WaitSafety safety(*form1, std::chrono::seconds(20));

    if (c.operation == Operation::Check)
        checkPost();
    else
        deleteLine(1);

    EXPECT_FALSE(safety.fired()) << "the operation returned only when the client gave up";
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(form1->MailBusy());
    EXPECT_FALSE(form1->NMPOP31.Connected);
    if (c.operation == Operation::Check) {
        // Killed at once; a forked helper is reaped by its fork server, a moment after the program has
        // seen it end.
        EXPECT_TRUE(eventually([] { return checkHelpers().empty(); }, 5000))
            << "the check's helper is ended and reaped: " << checkHelpers().size() << " left";
    }
    EXPECT_TRUE(dialogs::shown().empty()) << dialogs::shown().front().text;
    EXPECT_EQ(hex(readFile(kSettingsFileName)), "46 54 33 00");
    EXPECT_EQ(events.written(kSettingsFileName), 1);
    // The client has dropped the connection, without QUIT: a message that DELE marked stays.
    const int used = c.operation == Operation::Check ? 1 : 2;
    EXPECT_TRUE(peer.waitFinished(used));
    const std::string said = peer.transcript(used - 1);
    EXPECT_EQ(said.find("QUIT"), std::string::npos) << said;
    if (c.operation == Operation::Delete) {
        EXPECT_NE(said.find("DELE 2\r\n"), std::string::npos) << said;
    }
    EXPECT_EQ(peer.connections(), used);
}

INSTANTIATE_TEST_SUITE_P(
    Closing, ClosingWhileWaiting,
    ::testing::Values(WaitingClose{"CheckThenAfslut", Operation::Check, afslut},
                      WaitingClose{"CheckThenCloseBox", Operation::Check, closeBox},
                      WaitingClose{"CheckThenSigterm", Operation::Check, sigterm},
                      WaitingClose{"CheckThenSighup", Operation::Check, sighup},
                      WaitingClose{"CheckThenSessionEnd", Operation::Check, sessionEnd},
                      WaitingClose{"CheckThenPlatformQuit", Operation::Check, platformQuit},
                      WaitingClose{"DeleteThenAfslut", Operation::Delete, afslut},
                      WaitingClose{"DeleteThenSigterm", Operation::Delete, sigterm},
                      WaitingClose{"DeleteThenSessionEnd", Operation::Delete, sessionEnd}),
    CaseName());

// ---- The program itself, ended by signals

namespace
{
// The program, started in the current folder on the offscreen platform (the tests' environment),
// with no command line.
class Program
{
public:
    Program()
    {
        const QByteArray build = qgetenv("BREVKIG_BUILD_DIR");
        const std::string path = build.toStdString() + "/app/brevkig";
        m_pid = ::fork();
        if (m_pid == 0) {
            // A signal that this process ignores or blocks would stay so in the program.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return m_pid > 0; }
    void signal(int number) const { ::kill(m_pid, number); }

    // Waits (at most `bound`) for the program to end; false when it still runs.
    bool waitEnded(std::chrono::milliseconds bound = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return !running();
    }
    // The exit code, or -1 when the program did not exit of its own (a signal killed it).
    int exitCode() const { return m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

private:
    bool running()
    {
        if (m_pid <= 0 || m_ended)
            return false;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_ended = true;
        return !m_ended;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// An empty folder with the program's two files, as the test writes them.
class ProgramFolder : public InWorkFolder
{
protected:
    void SetUp() override
    {
        InWorkFolder::SetUp();
        ASSERT_TRUE(events.valid());
    }

    FolderEvents events{folder.path()};
};

class EndedBySignal : public ProgramFolder, public ::testing::WithParamInterface<int>
{
};
} // namespace

TEST_P(EndedBySignal, AnIdleProgramWritesTheSettingsAndExitsZero)
{
    writeFile(kSettingsFileName, std::string("FT9\0", 4));
    writeFile(kAccountFileName, "Hjem;127.0.0.72;ole;pw;N#");
    events.forget();
    Program program;
    ASSERT_TRUE(program.started());
    // The account file is read last in start-up, after the settings.
    ASSERT_TRUE(events.waitRead(kAccountFileName));
    program.signal(GetParam());
    ASSERT_TRUE(program.waitEnded());
    EXPECT_EQ(program.exitCode(), 0);
    // Both boxes as read; the interval that named no item stays unselected.
    EXPECT_EQ(hex(readFile(kSettingsFileName)), "46 54 2D 31");
    EXPECT_EQ(events.written(kSettingsFileName), 1);
}

INSTANTIATE_TEST_SUITE_P(Closing, EndedBySignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(ProgramFolder, ASignalDuringACheckOnASilentServerEndsTheProgramAtOnce)
{
    // The check timer is on, at 5 s; the server accepts the connection and never says a word.
    ScriptedPeer peer(PeerScript().silence(), "127.0.0.73", 110);
    writeFile(kSettingsFileName, std::string("TT0\0", 4));
    writeFile(kAccountFileName, "Hjem;127.0.0.73;ole;pw;J#");
    events.forget();
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(peer.waitConnections(1, 30s)) << "the timed check never came";
    program.signal(SIGTERM);
    // The socket's deadline for the greeting is two minutes: only the close ends the program sooner.
    ASSERT_TRUE(program.waitEnded());
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(peer.waitFinished(1));
    EXPECT_EQ(peer.transcript(), "") << "nothing is sent after the close, QUIT included";
    EXPECT_EQ(hex(readFile(kSettingsFileName)), "54 54 30 00");
    EXPECT_EQ(events.written(kSettingsFileName), 1);
}

TEST_F(ProgramFolder, ASignalBeforeTheSettingsAreReadLeavesTheirFileAsItWas)
{
    // Byte 2 is no number: start-up shows the File Error box and waits for an answer.
    const std::string settings("TTx\0", 4);
    writeFile(kSettingsFileName, settings);
    events.forget();
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(events.waitRead(kSettingsFileName));
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitEnded());
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(readFile(kSettingsFileName), settings);
    EXPECT_EQ(events.written(kSettingsFileName), 0);
}

TEST_F(ProgramFolder, ASecondSignalWhileClosingEndsTheProgramWithOne)
{
    writeFile(kSettingsFileName, std::string("FF-1", 4));
    writeFile(kAccountFileName, "Hjem;127.0.0.74;ole;pw;N#");
    events.forget();
    Program program;
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(events.waitRead(kAccountFileName));
    // Both signals arrive before the program can act on the first.
    program.signal(SIGSTOP);
    program.signal(SIGTERM);
    program.signal(SIGHUP);
    program.signal(SIGCONT);
    ASSERT_TRUE(program.waitEnded());
    EXPECT_EQ(program.exitCode(), 1);
}
