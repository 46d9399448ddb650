#pragma once

#include <map>

#include <QEvent>
#include <QObject>

#include "platform/core/Windows.h"

// The QObject behind a window handle: it receives posted messages and timer events on the GUI
// thread and hands them to the window procedure of its class.
class MessageWindow : public QObject
{
    Q_OBJECT
public:
    MessageWindow(HWND handle, WNDPROC procedure);
    ~MessageWindow() override;

    HWND handle() const { return m_handle; }
    WNDPROC procedure() const { return m_procedure; }
    LRESULT userData() const { return m_userData; }
    void setUserData(LRESULT value) { m_userData = value; }

    UINT_PTR setTimer(UINT_PTR id, UINT elapseMs);
    bool killTimer(UINT_PTR id);

    static QEvent::Type messageEventType();

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    LRESULT deliver(UINT msg, WPARAM wParam, LPARAM lParam);

    HWND m_handle;
    WNDPROC m_procedure;
    LRESULT m_userData = 0;
    std::map<UINT_PTR, int> m_timers; // window timer id -> Qt timer id
};

// A posted message in transit.
class MessageEvent : public QEvent
{
public:
    MessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(MessageWindow::messageEventType()), message(msg), wParam(wParam), lParam(lParam)
    {
    }
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Looks a handle up; nullptr when it names no live window.
MessageWindow* findMessageWindow(HWND window);
