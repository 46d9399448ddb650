#pragma once

#include <memory>

#include <QTemporaryDir>

#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"

class QCoreApplication;

// The ground that the program's windows and sockets need, without a screen and without a user: a Qt
// application (with windows on the offscreen platform where the library is built with
// BREVKIG_TEST_WIDGETS, on Qt Core alone otherwise), the system's application object, boxes that answer
// themselves, and private config and cache folders so that nothing touches the user's own key or
// listings. For the mains of the tests and of the benchmark; the object must outlive everything that
// uses the application.
class HeadlessApp
{
public:
    // `answerer` answers every box; the default presses OK.
    HeadlessApp(int& argc, char** argv, dialogs::Answerer answerer = {});
    ~HeadlessApp();
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;

private:
    QTemporaryDir m_config;
    QTemporaryDir m_cache;
    std::unique_ptr<QCoreApplication> m_qt;
    std::shared_ptr<void> m_widgets; // the windows' half of the application object, where there are windows
    std::unique_ptr<TApplication> m_application;
};
