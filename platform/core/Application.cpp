/*
 * Runs the application's message loop on QCoreApplication's event processing and turns exceptions
 * that escape event handlers into error boxes, with guarded as the single point where they are
 * caught.
 */
#include "platform/core/Application.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

#include "platform/core/Dialogs.h"
#include "platform/core/EventWait.h"
#include "platform/core/Exception.h"

TApplication* Application = nullptr;

void TApplication::Initialize()
{
    // Clears the flag, so Run can loop again after an earlier Terminate.
    m_terminated = false;
}

void TApplication::Run()
{
    // The flag is checked after each batch of events. A blocked wait ends only when an event
    // arrives or the dispatcher is woken.
    while (!m_terminated)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::WaitAndProcessMessages()
{
    eventwait::step();
}

void TApplication::Terminate()
{
    m_terminated = true;
    // Wakes a Run that is blocked waiting, so it sees the flag without waiting for another event.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

std::string errorBoxText(const std::string& message)
{
    // Compares unsigned bytes. "Done" becomes "Done.", while "Done." and "Done!" ('!' sorts before
    // '.') stay unchanged. Any byte from 0x80 up counts as after '.'.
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

// A std::exception goes to the application's error box, or to ShowMessage when there is no
// Application. Any other exception is shown only when an Application exists. The inner try blocks
// swallow failures of the display itself, so nothing leaves this function.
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
