#include <QApplication>

#include "app/Launch.h"
#include "platform/core/Application.h"
#include "platform/core/StandardDescriptors.h"
#include "platform/sockets/HostsFile.h"
#include "platform/widgets/WidgetApplication.h"

int main(int argc, char** argv)
{
    openStandardDescriptors();
    winsock::useTestHosts();
    // --help, --version, --autostart and bad options are answered before Qt needs a display.
    if (const std::optional<int> ended = startFromCommandLine(argc, argv))
        return *ended;

    // Qt reads no command line on the program's behalf.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication qtApplication(qtArgc, qtArgv);
    WidgetApplication widgets;
    TApplication application;
    Application = &application;
    const int result = RunBrevkigOnce();
    Application = nullptr;
    return result;
}
