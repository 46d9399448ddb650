#include "tests/support/windows/RunningWindows.h"

#include <filesystem>
#include <fstream>
#include <signal.h>

#include <QPushButton>
#include <QTest>

#include "check/CheckHelper.h"
#include "check/ListingsFile.h"
#include "config/AccountFile.h"
#include "gui/DesktopTokens.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "net/Psock.h"
#include "platform/core/Application.h"
#include "platform/widgets/ListBox.h"
#include "platform/widgets/StatusBar.h"
#include "tests/support/common/ChildProcesses.h"

RunningWindows::RunningWindows()
{
    tray.emplace(true);
    dialogs::clearShown();
    makeWindows();
}

void RunningWindows::makeWindows()
{
    form1 = std::make_unique<TForm1>();
    form2 = std::make_unique<TForm2>();
    // As the program sets them: a test sets its own seams over these where it needs.
    useDesktop(form2->Tokens());
    form1->MarkStarted();
    // What the checks bring is told when a test says so (timedCheck, checkPost, tellNews), never a
    // moment later by the clock: what a case sees does not hang on how far apart its accounts end.
    form1->SetNewsMoment(std::chrono::hours(24));
}

void RunningWindows::restart()
{
    restartAfter({});
}

void RunningWindows::restartForgettingListings()
{
    restartAfter([this] { std::filesystem::remove(ListingsFile::pathFor(folder.path().toStdString())); });
}

void RunningWindows::restartAfter(const std::function<void()>& meanwhile)
{
    form2.reset();
    form1.reset();
    Application->MainForm = nullptr;
    if (meanwhile)
        meanwhile();
    makeWindows();
}

RunningWindows::~RunningWindows()
{
    form2.reset();
    form1.reset();
    Application->MainForm = nullptr;
    Application->Initialize();
    tray.reset();
}

void RunningWindows::account(int row, const std::string& name, const std::string& server,
                             const std::string& user, const std::string& password, const std::string& include)
{
    form2->SetCell(ColName, row, name);
    form2->SetCell(ColServer, row, server);
    form2->SetCell(ColUser, row, user);
    form2->SetCell(ColPassword, row, password);
    form2->SetCell(ColInclude, row, include);
}

void RunningWindows::timedCheck()
{
    guarded([this] { form1->Timer1Timer(form1.get()); });
    // The tick starts the accounts' checks in their helpers and returns: the check is over when its last
    // account is. Each account's deadlines end it; a test's WaitSafety ends it sooner.
    while (form1 && form1->MailBusy())
        WaitStep();
    tellNews();
}

void RunningWindows::checkPost()
{
    QTest::mouseClick(form1->Button1, Qt::LeftButton);
}

void RunningWindows::tellNews()
{
    if (form1)
        guarded([this] { form1->TellNews(); });
}

void RunningWindows::deleteLine(int index)
{
    form1->ListBox1->SetItemIndex(index);
    QTest::mouseClick(form1->Button2, Qt::LeftButton);
}

std::vector<std::string> RunningWindows::lines() const
{
    std::vector<std::string> all;
    for (int i = 0; i < form1->ListBox1->ItemCount(); ++i)
        all.push_back(form1->ListBox1->ItemText(i));
    return all;
}

std::string RunningWindows::panel(int index) const
{
    return form1->StatusBar1->PanelText(index);
}

std::vector<DialogRecord> RunningWindows::boxes(DialogKind kind) const
{
    return boxesOf(kind);
}

std::vector<std::string> RunningWindows::texts(DialogKind kind) const
{
    std::vector<std::string> found;
    for (const auto& box : boxes(kind))
        found.push_back(box.text);
    return found;
}

std::vector<pid_t> RunningWindows::checkHelpers()
{
    namespace fs = std::filesystem;
    // A process's name is its program's file name, cut at 15 characters; it stays while the process
    // waits to be reaped, when its program file can no longer be read.
    const std::string name = fs::path(checkhelper::program()).filename().string().substr(0, 15);
    std::vector<pid_t> found;
    if (name.empty())
        return found;
    // The helpers forked by a fork server are its children, and the server itself is no helper.
    std::vector<std::string> parents{"/proc/self/task"};
    std::error_code error;
    for (std::size_t i = 0; i < parents.size(); ++i) {
        for (const fs::directory_entry& task : fs::directory_iterator(parents[i], error)) {
            std::ifstream children(task.path() / "children");
            pid_t child = 0;
            while (children >> child) {
                if (i == 0 && isForkServer(child)) {
                    parents.push_back("/proc/" + std::to_string(child) + "/task");
                    continue;
                }
                std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
                std::string running;
                if (std::getline(comm, running) && running == name)
                    found.push_back(child);
            }
        }
    }
    return found;
}

WaitSafety::WaitSafety(TForm1& form, std::chrono::milliseconds after)
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this, &form] {
        m_fired = true;
        form.NMPOP31.Cancel();
        for (const pid_t helper : RunningWindows::checkHelpers())
            ::kill(helper, SIGKILL);
    });
    m_timer.start(after);
}
