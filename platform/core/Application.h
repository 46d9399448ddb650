#pragma once

#include <exception>
#include <functional>
#include <string>

class QWidget;

// The application object: title, the message loop, processing of pending messages, and the one
// exception guard that every handler called from the event loop runs inside. It needs no windows; a
// program with windows holds a WidgetApplication beside it (platform/WidgetApplication.h), which
// shows its boxes.
class TApplication
{
public:
    TApplication() = default;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize();
    // The program has no taskbar entry of its own; nothing to hide beyond not showing windows.
    void HideOwnWindow() {}

    std::string Title = "Brevkig";
    bool ShowMainForm = true;
    QWidget* MainForm = nullptr;

    // Runs the message loop until Terminate.
    void Run();
    // Handles every event that is pending now, then returns.
    void ProcessMessages();
    // Handles the events pending now; when there are none, first blocks until one arrives. Returns
    // once it has handled at least one event (or the dispatcher was woken), never sleeping after that.
    // Inside it, windows repaint at most once a frame (platform/EventWait.h).
    void WaitAndProcessMessages();
    void Terminate();
    bool Terminated() const { return m_terminated; }

    // Shows an exception in the error box: its message with a full stop added when the message is
    // not empty and its last character sorts after ".", the title as caption.
    void HandleException(const std::exception& e);
    void ShowException(const std::string& message);

    // The application's message box: returns the button pressed (IDOK, IDCANCEL, ...).
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

private:
    bool m_terminated = false;
};

// The process-wide application object.
extern TApplication* Application;

// The error box text for a message (the full-stop rule).
std::string errorBoxText(const std::string& message);

// Runs fn; any exception it lets escape is shown in the application's error box and goes no further.
void guarded(const std::function<void()>& fn) noexcept;
