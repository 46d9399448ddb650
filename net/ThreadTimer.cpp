/*
 * Drives a TNotifyEvent from WM_TIMER messages sent to a hidden window made with the component;
 * window slot 0 holds the component pointer that TimerWindowProc reads back. Every setter that
 * changes the interval, the enabled flag or the handler goes through ArmTimer. ArmTimer kills
 * timer id 1 and sets it again only when all three allow it.
 */
#include "net/ThreadTimer.h"

#include "net/HiddenWindow.h"
#include "net/PsockText.h"
#include "platform/core/Application.h"
#include "platform/core/Exception.h"

TThreadTimer::TThreadTimer(TComponent* owner) : TComponent(owner)
{
    m_timerWindow = createHiddenWindow("TmrWindowClass", TimerWindowProc, this);
}

TThreadTimer::~TThreadTimer()
{
    BeginDestroy();
    // Clearing m_enabled first leaves ArmTimer only its kill step, so no further WM_TIMER is set;
    // anything thrown is swallowed because it must not leave a destructor.
    m_enabled = false;
    try {
        ArmTimer();
    } catch (...) {
    }
    DestroyWindow(m_timerWindow);
}

void TThreadTimer::SetInterval(DWORD value)
{
    if (value == m_interval)
        return;
    m_interval = value;
    ArmTimer();
}

void TThreadTimer::SetEnabled(bool value)
{
    if (value == m_enabled)
        return;
    m_enabled = value;
    ArmTimer();
}

void TThreadTimer::SetOnTimer(TNotifyEvent handler)
{
    m_onTimer = std::move(handler);
    ArmTimer();
}

void TThreadTimer::ArmTimer()
{
    KillTimer(m_timerWindow, 1);
    m_armed = false;
    if (m_interval != 0 && m_enabled && m_onTimer) {
        if (SetTimer(m_timerWindow, 1, m_interval, nullptr) == 0)
            throw Exception(PsockText::NoTimer);
        m_armed = true;
    }
}

void TThreadTimer::Tick()
{
    fire(m_onTimer, this);
}

LRESULT TThreadTimer::TimerWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* timer = reinterpret_cast<TThreadTimer*>(GetWindowLongPtrA(window, 0));
    // Messages while slot 0 holds no timer, and every message but WM_TIMER, go to the default
    // procedure.
    if (!timer || msg != WM_TIMER)
        return DefWindowProcA(window, msg, wParam, lParam);
    guarded([timer] { timer->Tick(); });
    return 0;
}
