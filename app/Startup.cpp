#include "app/Startup.h"

#include <memory>

#include <QApplication>

#include "app/UnattendedWatch.h"
#include "desktop/DesktopId.h"
#include "gui/DesktopTokens.h"
#include "gui/EnvelopeIcon.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/core/Application.h"
#include "platform/widgets/CloseRequests.h"

namespace
{
// The application object's windows; destroyed the Setup window first, then the main window (whose
// destruction removes the icon).
struct ApplicationWindows
{
    std::unique_ptr<TForm1> main;
    std::unique_ptr<TForm2> setup;

    ~ApplicationWindows()
    {
        setup.reset();
        main.reset();
        if (Application)
            Application->MainForm = nullptr;
    }
};
} // namespace

int RunBrevkig(const std::function<void()>& onRunning)
{
    // Signals and the session's end close the program as "Afslut" does, until it has ended.
    CloseRequests closeRequests;
    ApplicationWindows windows;
    try {
        Application->Initialize();
        Application->HideOwnWindow();
        Application->ShowMainForm = false;
        Application->Title = "Brevkig";
        QApplication::setWindowIcon(ApplicationIcon());
        // Tells a Wayland compositor (and the desktop on X11) which menu entry the windows belong to.
        QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));

        windows.main = std::make_unique<TForm1>();
        Application->MainForm = windows.main.get();
        windows.setup = std::make_unique<TForm2>();
        useDesktop(windows.setup->Tokens());
        // Told to end during start-up (by a signal while a File Error box was open, say).
        if (Application->Terminated())
            return 0;

        // With no notification area the window is the only way in.
        if (!windows.main->HasNotifyArea())
            windows.main->Show();
        // Gone before the windows: it acts on the main window.
        UnattendedWatch watch(*windows.main);
        windows.main->MarkStarted();
        if (onRunning)
            onRunning();
        Application->Run();
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->ShowException("Unknown exception");
    }
    return 0;
}
