// The main of every test executable: a QApplication on the offscreen platform, the system's
// application object, boxes that answer themselves, and a private config folder so that no test
// touches the user's own key.
#include <cstdlib>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "platform/Application.h"
#include "platform/Dialogs.h"

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);

    QApplication app(argc, argv);
    TApplication application;
    Application = &application;
    application.Initialize();
    dialogs::setAnswerer([](const DialogRecord&) { return IDOK; });

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Application = nullptr;
    return result;
}
