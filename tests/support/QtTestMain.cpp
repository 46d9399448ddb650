// The main of every test executable: a Qt application on the offscreen platform, the system's
// application object, boxes that answer themselves, and a private config folder so that no test
// touches the user's own key. Built twice: with BREVKIG_TEST_WIDGETS for tests that show windows (a
// QApplication and the window half of the application object), without it for tests below the
// windows, which then run on Qt Core alone.
#include <cstdlib>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#ifdef BREVKIG_TEST_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

#include "platform/Application.h"
#include "platform/Dialogs.h"
#ifdef BREVKIG_TEST_WIDGETS
#include "platform/WidgetApplication.h"
#endif

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);

#ifdef BREVKIG_TEST_WIDGETS
    QApplication app(argc, argv);
    WidgetApplication widgets;
#else
    QCoreApplication app(argc, argv);
#endif
    TApplication application;
    Application = &application;
    application.Initialize();
    dialogs::setAnswerer([](const DialogRecord&) { return IDOK; });

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Application = nullptr;
    return result;
}
