#pragma once

#include <memory>

#include <QTemporaryDir>

#include "platform/Application.h"
#include "platform/Dialogs.h"

class QApplication;

// The ground that the program's windows and sockets need, without a screen and without a user: a
// QApplication on the offscreen platform, the system's application object, boxes that answer
// themselves, and a private config folder so that nothing touches the user's own key. For the mains of
// the tests and of the benchmark; the object must outlive everything that uses the application.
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
    std::unique_ptr<QApplication> m_qt;
    std::unique_ptr<TApplication> m_application;
};
