#pragma once

#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Windows.h"

// A window-message timer (no thread despite its name): WM_TIMER to a hidden window of its own, so it
// fires only while messages are processed.
class TThreadTimer : public TComponent
{
public:
    explicit TThreadTimer(TComponent* owner = nullptr);
    ~TThreadTimer() override;

    DWORD Interval() const { return m_interval; }
    void SetInterval(DWORD value);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    const TNotifyEvent& OnTimer() const { return m_onTimer; }
    void SetOnTimer(TNotifyEvent handler);
    HWND TimerWindow() const { return m_timerWindow; }
    // A system timer is set now.
    bool Armed() const { return m_armed; }

    // Raises OnTimer.
    virtual void Tick();

private:
    // Kills the system timer and sets it again when it is due; raises Exception "No Timer".
    void ArmTimer();
    static LRESULT TimerWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

    DWORD m_interval = 1000;
    HWND m_timerWindow = 0;
    TNotifyEvent m_onTimer;
    bool m_enabled = true;
    bool m_armed = false;
};
