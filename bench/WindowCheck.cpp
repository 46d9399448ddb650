#include "bench/WindowCheck.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "config/AccountFile.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/widgets/ListBox.h"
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

WindowCheck::WindowCheck(const BenchAccount& account)
    : m_account(account), m_windows(std::make_unique<Windows>())
{
    setUp();
}

void WindowCheck::setUp()
{
    m_windows->form1 = std::make_unique<TForm1>();
    m_windows->form2 = std::make_unique<TForm2>();
    TForm1& form1 = *m_windows->form1;
    TForm2& form2 = *m_windows->form2;
    form2.SetCell(ColName, 1, "Bench");
    form2.SetCell(ColServer, 1, m_account.cell());
    form2.SetCell(ColUser, 1, m_account.user);
    form2.SetCell(ColPassword, 1, m_account.password);
    form2.SetCell(ColInclude, 1, "J");
    form1.NMPOP31.Port = m_account.port;
    form1.MarkStarted();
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

TimedCheck WindowCheck::run()
{
    TForm1& form1 = *m_windows->form1;
    dialogs::clearShown();
    const double cpuBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    // As the button's click handler runs it: a failure goes to the error box.
    guarded([&] { form1.Button1Click(&form1); });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpuBefore;
    if (!dialogs::shown().empty())
        throw std::runtime_error("the check showed a box: " + dialogs::shown().front().text);
    return {took.count(), form1.ListBox1->ItemCount(), cpu};
}
