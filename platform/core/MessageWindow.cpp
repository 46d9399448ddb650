/*
 * Imitates Windows message windows on Qt. Registered classes and live windows sit in two
 * registries, and a handle maps to a MessageWindow QObject. Posted messages travel as
 * MessageEvents through Qt's event queue, window timers map to Qt timers, and both reach the
 * class's window procedure through deliver. A window lives from CreateWindowExA to DestroyWindow;
 * each call by handle looks the window up first, so a destroyed handle gets the failure value.
 */
#include "platform/core/MessageWindow.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <QCoreApplication>
#include <QTimerEvent>

#include "platform/core/Application.h"

namespace
{
// The registry's copy of a class: name owns the text, so the stored class does not point into the
// caller's string.
struct WindowClass
{
    WNDCLASSA wc;
    std::string name;
};

std::unordered_map<std::string, WindowClass>& classes()
{
    static std::unordered_map<std::string, WindowClass> registry;
    return registry;
}

std::unordered_map<HWND, MessageWindow*>& windows()
{
    static std::unordered_map<HWND, MessageWindow*> registry;
    return registry;
}

// Handles only grow, so a destroyed window's number is not given again.
HWND nextHandle = 0x10000;
} // namespace

MessageWindow::MessageWindow(HWND handle, WNDPROC procedure) : m_handle(handle), m_procedure(procedure)
{
    windows()[m_handle] = this;
}

MessageWindow::~MessageWindow()
{
    windows().erase(m_handle);
}

QEvent::Type MessageWindow::messageEventType()
{
    // registerEventType runs once, so every MessageEvent and event() agree on a single type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

UINT_PTR MessageWindow::setTimer(UINT_PTR id, UINT elapseMs)
{
    // The id is the timer's name from now on: 0 would read as failure, so it becomes 1 everywhere.
    const UINT_PTR key = id == 0 ? 1 : id;
    // Setting an id already in use first stops its old timer, so one id never has two Qt timers.
    killTimer(key);
    // An interval of 0 becomes 1 ms; startTimer returns 0 when Qt could not start the timer, and
    // then nothing is recorded.
    const int qtId = startTimer(std::chrono::milliseconds(elapseMs == 0 ? 1 : elapseMs), Qt::PreciseTimer);
    if (qtId == 0)
        return 0;
    m_timers[key] = qtId;
    return key;
}

bool MessageWindow::killTimer(UINT_PTR id)
{
    auto it = m_timers.find(id == 0 ? 1 : id);
    if (it == m_timers.end())
        return false;
    QObject::killTimer(it->second);
    m_timers.erase(it);
    return true;
}

LRESULT MessageWindow::deliver(UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // No exception may cross the event loop: what a procedure lets escape goes to the error box.
    guarded([&] { result = m_procedure ? m_procedure(m_handle, msg, wParam, lParam) : 0; });
    return result;
}

bool MessageWindow::event(QEvent* e)
{
    if (e->type() == messageEventType()) {
        auto* m = static_cast<MessageEvent*>(e);
        deliver(m->message, m->wParam, m->lParam);
        return true;
    }
    return QObject::event(e);
}

void MessageWindow::timerEvent(QTimerEvent* e)
{
    // A linear search of the map by Qt id; an event of no listed timer is ignored.
    for (const auto& [id, qtId] : m_timers) {
        if (qtId == e->timerId()) {
            const UINT_PTR windowTimerId = id;
            deliver(WM_TIMER, windowTimerId, 0);
            return;
        }
    }
}

MessageWindow* findMessageWindow(HWND window)
{
    auto it = windows().find(window);
    return it == windows().end() ? nullptr : it->second;
}

HINSTANCE HInstance()
{
    // The address of a function-local static gives a non-null value that stays the same for the
    // whole run.
    static int module;
    return &module;
}

bool RegisterClassA(const WNDCLASSA& wc)
{
    // A null name, or one already registered, fails and leaves the registry as it was.
    if (!wc.lpszClassName || classes().count(wc.lpszClassName))
        return false;
    WindowClass entry{wc, wc.lpszClassName};
    entry.wc.lpszClassName = nullptr; // the stored copy owns its name
    classes().emplace(entry.name, std::move(entry));
    return true;
}

bool GetClassInfoA(HINSTANCE, const char* className, WNDCLASSA* wc)
{
    auto it = classes().find(className ? className : "");
    if (it == classes().end())
        return false;
    if (wc) {
        *wc = it->second.wc;
        // The returned name points into the registry's string, since the stored WNDCLASSA holds a
        // null name.
        wc->lpszClassName = it->second.name.c_str();
    }
    return true;
}

HWND CreateWindowExA(DWORD, const char* className, const char*, DWORD, int, int, int, int, HWND, void*,
                     HINSTANCE, void*)
{
    WNDCLASSA wc;
    if (!GetClassInfoA(nullptr, className, &wc))
        return 0;
    const HWND handle = nextHandle++;
    new MessageWindow(handle, wc.lpfnWndProc); // owned through the handle; DestroyWindow deletes it
    return handle;
}

bool DestroyWindow(HWND window)
{
    MessageWindow* w = findMessageWindow(window);
    if (!w)
        return false;
    delete w; // pending posted messages of the window die with it
    return true;
}

bool IsWindow(HWND window)
{
    return findMessageWindow(window) != nullptr;
}

LRESULT SetWindowLongPtrA(HWND window, int, LRESULT value)
{
    MessageWindow* w = findMessageWindow(window);
    if (!w)
        return 0;
    const LRESULT old = w->userData();
    w->setUserData(value);
    return old;
}

LRESULT GetWindowLongPtrA(HWND window, int)
{
    MessageWindow* w = findMessageWindow(window);
    return w ? w->userData() : 0;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

bool PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    MessageWindow* w = findMessageWindow(window);
    if (!w)
        return false;
    QCoreApplication::postEvent(w, new MessageEvent(msg, wParam, lParam));
    return true;
}

LRESULT SendMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    MessageWindow* w = findMessageWindow(window);
    // This calls the procedure at once on the caller's stack, without deliver, so what the
    // procedure raises reaches the caller.
    if (!w || !w->procedure())
        return 0;
    return w->procedure()(window, msg, wParam, lParam);
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC)
{
    MessageWindow* w = findMessageWindow(window);
    return w ? w->setTimer(id, elapseMs) : 0;
}

bool KillTimer(HWND window, UINT_PTR id)
{
    MessageWindow* w = findMessageWindow(window);
    return w ? w->killTimer(id) : false;
}

UINT RegisterWindowMessageA(const char* name)
{
    static std::mutex lock;
    static std::unordered_map<std::string, UINT> numbers;
    std::lock_guard guard(lock);
    // A null name is stored as the empty string, so both get one number. The first new name gets
    // 0xC000, the second 0xC001, and so on. The mutex guards the map across threads.
    auto [it, added] = numbers.emplace(name ? name : "", 0);
    if (added)
        it->second = 0xC000 + static_cast<UINT>(numbers.size() - 1);
    return it->second;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
