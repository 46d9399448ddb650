#include <QApplication>

#include "app/Startup.h"
#include "platform/Application.h"
#include "platform/WidgetApplication.h"

int main(int argc, char** argv)
{
    // The program reads no command line, and neither does Qt on its behalf.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication qtApplication(qtArgc, qtArgv);
    WidgetApplication widgets;
    TApplication application;
    Application = &application;
    const int result = RunBrevkig();
    Application = nullptr;
    return result;
}
