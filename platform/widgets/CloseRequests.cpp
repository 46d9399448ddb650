#include "platform/widgets/CloseRequests.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>

#include "platform/core/Application.h"
#include "platform/widgets/WidgetApplication.h"

namespace
{
constexpr std::array<int, 3> kCloseSignals = {SIGTERM, SIGINT, SIGHUP};

// Shared with the signal handler, which may use nothing but these, write and _exit.
std::atomic<int> wakeFd{-1};
std::atomic_flag signalled; // clear from the start
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onCloseSignal(int)
{
    // The program is already ending on a signal and has not got there: the user insists.
    if (signalled.test_and_set())
        ::_exit(1);
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd.load(), &byte, 1);
    errno = saved;
}
} // namespace

class CloseRequests::Watcher : public QObject
{
public:
    Watcher()
    {
        if (auto* app = QCoreApplication::instance()) {
            app->installEventFilter(this);
#ifndef QT_NO_SESSIONMANAGER
            if (auto* gui = qobject_cast<QGuiApplication*>(app))
                QObject::connect(gui, &QGuiApplication::commitDataRequest, this,
                                 [](QSessionManager&) { sessionEnding(); });
#endif
        }
        // Without the pipe the signals keep their own effect: they end the program, without its close.
        if (::pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            m_pipe = {-1, -1};
            return;
        }
        signalled.clear();
        wakeFd.store(m_pipe[1]);
        m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            std::array<char, 16> bytes;
            while (::read(m_pipe[0], bytes.data(), bytes.size()) > 0) {
            }
            guarded(requestClose);
        });
        struct sigaction action = {};
        action.sa_handler = onCloseSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < kCloseSignals.size(); ++i)
            m_installed[i] = ::sigaction(kCloseSignals[i], &action, &m_previous[i]) == 0;
    }

    ~Watcher() override
    {
        for (size_t i = 0; i < kCloseSignals.size(); ++i)
            if (m_installed[i])
                ::sigaction(kCloseSignals[i], &m_previous[i], nullptr);
        wakeFd.store(-1);
        m_notifier.reset();
        for (int fd : m_pipe)
            if (fd >= 0)
                ::close(fd);
    }

protected:
    // The platform asks the application to quit (the session's end on some desktops). Qt would close
    // the shown windows and leave the loop of exec, which this program does not run: the request goes
    // to the program's own close instead.
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::Quit || receiver != QCoreApplication::instance())
            return false;
        guarded(requestClose);
        return true;
    }

private:
    std::array<int, 2> m_pipe{-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::array<struct sigaction, kCloseSignals.size()> m_previous{};
    std::array<bool, kCloseSignals.size()> m_installed{};
};

CloseRequests::CloseRequests() : m_watcher(std::make_unique<Watcher>())
{
}

CloseRequests::~CloseRequests() = default;

void CloseRequests::sessionEnding()
{
    guarded(requestClose);
}

void requestClose()
{
    if (!Application || Application->Terminated())
        return;
    if (Application->MainForm)
        Application->MainForm->close();
    // Also when the main window refused to close: a request from outside ends the program all the same.
    if (!Application->Terminated())
        Application->Terminate();
    WidgetApplication::closeOpenBoxes();
}
