#include "platform/Application.h"

#include <cstdint>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QPointer>

#include "platform/Dialogs.h"
#include "platform/Exception.h"

TApplication* Application = nullptr;

void TApplication::Initialize()
{
    m_terminated = false;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
}

void TApplication::Run()
{
    while (!m_terminated)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace
{
// Counts the events that the GUI thread hands out, so that a wait step can tell whether it has handled
// anything yet when its dispatcher is about to sleep. Some dispatchers hand out the events that were
// already posted and then sleep all the same; one of those events may be what the caller waits for,
// and the caller must look at its condition before any sleep.
class DeliveryCounter : public QObject
{
public:
    explicit DeliveryCounter(QCoreApplication* app) : QObject(app)
    {
        app->installEventFilter(this);
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this, dispatcher] {
                if (m_stepStart && *m_stepStart != m_delivered)
                    dispatcher->interrupt();
            });
    }

    // Runs one processEvents call that does not sleep once it has handed out an event.
    void step(QEventLoop::ProcessEventsFlags flags)
    {
        // Saved and restored, so that a step nested in a handler keeps the outer step's count.
        const std::uint64_t* outer = m_stepStart;
        const std::uint64_t start = m_delivered;
        m_stepStart = &start;
        QCoreApplication::processEvents(flags);
        m_stepStart = outer;
    }

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        ++m_delivered;
        return false;
    }

private:
    std::uint64_t m_delivered = 0;
    const std::uint64_t* m_stepStart = nullptr;
};

QPointer<DeliveryCounter> deliveryCounter;
} // namespace

void TApplication::WaitAndProcessMessages()
{
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    if (!deliveryCounter)
        deliveryCounter = new DeliveryCounter(app); // owned by the application object
    deliveryCounter->step(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::Terminate()
{
    m_terminated = true;
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

std::string errorBoxText(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

void TApplication::ShowException(const std::string& message)
{
    showDialog(DialogKind::ErrorBox, Title, errorBoxText(message), MB_OK | MB_ICONERROR);
}

void TApplication::HandleException(const std::exception& e)
{
    ShowException(e.what());
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, unsigned flags)
{
    return showDialog(DialogKind::MessageBox, caption, text, flags);
}

void guarded(const std::function<void()>& fn) noexcept
{
    try {
        fn();
    } catch (const std::exception& e) {
        try {
            if (Application)
                Application->HandleException(e);
            else
                ShowMessage(errorBoxText(e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            if (Application)
                Application->ShowException("Unknown exception");
        } catch (...) {
        }
    }
}
