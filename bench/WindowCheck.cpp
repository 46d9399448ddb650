#include "bench/WindowCheck.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QTimer>

#include "bench/MemoryPeak.h"
#include "check/CheckHelper.h"
#include "check/ForkServer.h"
#include "config/AccountFile.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/ListBox.h"
#include "tests/support/common/ChildProcesses.h"
#include "tests/support/common/CpuTime.h"
#include "tests/support/common/WorkFolder.h"
#include "tests/support/widgets/WindowsTest.h"

struct WindowCheck::Windows
{
    WorkFolder folder; // post.ini and postdata.pdb would be written here, never in the caller's folder
    ScopedTray tray{true};
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};

WindowCheck::WindowCheck(const BenchAccount& account) : WindowCheck(std::vector<BenchAccount>{account})
{
}

WindowCheck::WindowCheck(std::vector<BenchAccount> accounts)
    : m_accounts(std::move(accounts)), m_windows(std::make_unique<Windows>())
{
    if (m_accounts.empty() || m_accounts.size() > 10)
        throw std::runtime_error("the Setup window has rows for 1 to 10 accounts");
    setUp();
}

void WindowCheck::setUp()
{
    m_windows->form1 = std::make_unique<TForm1>();
    m_windows->form2 = std::make_unique<TForm2>();
    TForm1& form1 = *m_windows->form1;
    TForm2& form2 = *m_windows->form2;
    for (std::size_t i = 0; i < m_accounts.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        const BenchAccount& account = m_accounts[i];
        form2.SetCell(ColName, row, "Bench " + std::to_string(row));
        form2.SetCell(ColServer, row, account.cell());
        form2.SetCell(ColUser, row, account.user);
        form2.SetCell(ColPassword, row, account.password);
        form2.SetCell(ColInclude, row, "J");
    }
    form1.NMPOP31.Port = m_accounts.front().port;
    if (m_lineDeadlineMs > 0)
        form1.NMPOP31.ReadLnTimeOut = m_lineDeadlineMs;
    form1.MarkStarted();
}

void WindowCheck::setLineDeadline(int ms)
{
    m_lineDeadlineMs = ms;
    m_windows->form1->NMPOP31.ReadLnTimeOut = ms;
}

void WindowCheck::restart()
{
    const bool shown = m_windows->form1->isVisible();
    // The main window's destruction waits for its listings to be written.
    m_windows->form2.reset();
    m_windows->form1.reset();
    Application->MainForm = nullptr;
    setUp();
    setShown(shown);
}

void WindowCheck::setShown(bool shown)
{
    m_windows->form1->setVisible(shown);
    for (int i = 0; i < 10; ++i)
        Application->ProcessMessages();
}

WindowCheck::~WindowCheck()
{
    m_windows->form2.reset();
    m_windows->form1.reset();
    Application->MainForm = nullptr;
}

namespace
{
// The processor time of the helpers, those that have ended and were reaped (the children's figure
// of getrusage) and those still there, running or ended and not yet reaped. Taken before and after a
// check, the difference is that check's helpers', whenever the window reaps them.
double helperCpuSeconds()
{
    return cpuSeconds(RUSAGE_CHILDREN) + cpuSecondsOfChildren("brevkig-check");
}

// The processor time of a process so far, up to this moment (its process CPU clock).
double cpuClockSeconds(pid_t pid)
{
    clockid_t clock;
    timespec time{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &time) != 0)
        return 0;
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// A fork server's children count in its own figure of reaped children, which /proc gives in clock
// ticks only; reaped by this process, the server passes it on exactly. So each timed check gets a fork
// server of its own, started before it (as the program's runs between checks) once the figure before
// the check is taken, and ended and reaped after it, once the check's helpers have gone. Its start and
// its end (the unmapping of its libraries, which the program's server does once, not per check) are
// taken off: the end as a server that forked nothing takes it, the median of a few.
class CheckForkServer
{
public:
    CheckForkServer() : m_teardownSeconds(teardownSeconds()) { m_startSeconds = start(); }
    // Measured once, at the first call; before a check's figure is taken, so that it counts in none.
    static double teardownSeconds()
    {
        static const double teardown = CheckForkServer(0).measureTeardown();
        return teardown;
    }
    // The processor time of the server's start and end, which the helpers' figure of the check does not
    // hold.
    double outsideSeconds() const { return m_startSeconds + m_teardownSeconds; }
    // Waits (bounded) until the check's helpers have gone, then ends the server.
    void end()
    {
        if (m_pid > 0) {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!childProcesses(m_pid).empty() && std::chrono::steady_clock::now() < bound)
                Application->ProcessMessages();
        }
        forkservers::endAll();
    }

private:
    explicit CheckForkServer(int) {}
    double start()
    {
        ForkServer* server = forkservers::serverFor(checkhelper::program());
        m_pid = server ? server->pid() : -1;
        return server ? cpuClockSeconds(m_pid) : 0.0;
    }
    double measureTeardown()
    {
        std::vector<double> ends;
        for (int i = 0; i < 5; ++i) {
            forkservers::endAll();
            const double before = cpuSeconds(RUSAGE_CHILDREN);
            const double started = start();
            if (m_pid <= 0)
                return 0;
            forkservers::endAll();
            ends.push_back(cpuSeconds(RUSAGE_CHILDREN) - before - started);
        }
        std::sort(ends.begin(), ends.end());
        return ends[ends.size() / 2];
    }

    pid_t m_pid = -1;
    double m_startSeconds = 0;
    double m_teardownSeconds = 0;
};

int messageLines(const TForm1& form)
{
    int count = 0;
    for (int i = 0; const ListLine* line = form.LineAt(i); ++i)
        count += line->message ? 1 : 0;
    return count;
}
} // namespace

TimedCheck WindowCheck::run()
{
    TForm1& form1 = *m_windows->form1;
    dialogs::clearShown();
    CheckForkServer::teardownSeconds();
    forkservers::endAll();
    const double helpersBefore = helperCpuSeconds();
    CheckForkServer forkServer;
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    // As the button's click handler runs it: a failure goes to the error box.
    guarded([&] { form1.Button1Click(&form1); });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    if (!dialogs::shown().empty())
        throw std::runtime_error("the check showed a box: " + dialogs::shown().front().text);
    forkServer.end();
    return {took.count(), form1.ListBox1->ItemCount(), cpu,
            helperCpuSeconds() - helpersBefore - forkServer.outsideSeconds()};
}

TimedCheck WindowCheck::runUntilListed(int wanted)
{
    TForm1& form1 = *m_windows->form1;
    dialogs::clearShown();
    CheckForkServer::teardownSeconds();
    forkservers::endAll();
    const double helpersBefore = helperCpuSeconds();
    CheckForkServer forkServer;
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::duration<double>> listed;
    // The list is looked at every millisecond from the window's own event loop, which the check keeps
    // turning while it waits.
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (messageLines(form1) >= wanted) {
            listed = std::chrono::steady_clock::now() - start;
            watch.stop();
        }
    });
    watch.start();
    guarded([&] { form1.Button1Click(&form1); });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    const int lines = messageLines(form1);
    if (lines < wanted)
        throw std::runtime_error("the check listed " + std::to_string(lines) + " of " +
                                 std::to_string(wanted) + " messages" +
                                 (dialogs::shown().empty() ? "" : ": " + dialogs::shown().front().text));
    forkServer.end();
    return {listed.value_or(took).count(), lines, cpu,
            helperCpuSeconds() - helpersBefore - forkServer.outsideSeconds()};
}
