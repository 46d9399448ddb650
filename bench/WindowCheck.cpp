#include "bench/WindowCheck.h"

#include <chrono>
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
    TForm1 form1;
    TForm2 form2;
};

WindowCheck::WindowCheck(const BenchAccount& account) : m_windows(std::make_unique<Windows>())
{
    TForm1& form1 = m_windows->form1;
    TForm2& form2 = m_windows->form2;
    form2.SetCell(ColName, 1, "Bench");
    form2.SetCell(ColServer, 1, account.cell());
    form2.SetCell(ColUser, 1, account.user);
    form2.SetCell(ColPassword, 1, account.password);
    form2.SetCell(ColInclude, 1, "J");
    form1.NMPOP31.Port = account.port;
    form1.MarkStarted();
}

void WindowCheck::setShown(bool shown)
{
    m_windows->form1.setVisible(shown);
    for (int i = 0; i < 10; ++i)
        Application->ProcessMessages();
}

WindowCheck::~WindowCheck()
{
    Application->MainForm = nullptr;
}

TimedCheck WindowCheck::run()
{
    TForm1& form1 = m_windows->form1;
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
