#pragma once

// The small part of the Windows programming model that the system's code is written against:
// message numbers, handles and the message-window calls. Everything runs on the GUI thread.

#include <cstdint>
#include <string>

using UINT = std::uint32_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// A window handle names a live message window; 0 is "no window". A handle of a window that has
// been destroyed is never reused, so a stale handle simply names nothing.
using HWND = std::uintptr_t;
using HINSTANCE = void*;

inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;

inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_POPUP = 0x80000000;

inline constexpr WORD LOWORD(LPARAM l)
{
    return static_cast<WORD>(static_cast<std::uintptr_t>(l) & 0xFFFF);
}
inline constexpr WORD HIWORD(LPARAM l)
{
    return static_cast<WORD>((static_cast<std::uintptr_t>(l) >> 16) & 0xFFFF);
}
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high)
{
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSA
{
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    void* hIcon = nullptr;
    void* hCursor = nullptr;
    void* hbrBackground = nullptr;
    const char* lpszMenuName = nullptr;
    const char* lpszClassName = nullptr;
};

HINSTANCE HInstance();

// Window classes and hidden message windows.
bool RegisterClassA(const WNDCLASSA& wc);
bool GetClassInfoA(HINSTANCE instance, const char* className, WNDCLASSA* wc);
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, HINSTANCE instance, void* param);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
// The window's extra bytes hold one pointer-sized value (a 4-byte slot cannot hold a pointer here).
LRESULT SetWindowLongPtrA(HWND window, int index, LRESULT value);
LRESULT GetWindowLongPtrA(HWND window, int index);
LRESULT DefWindowProcA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Posted messages are delivered when the GUI thread processes its events. Must be called on the
// GUI thread; returns false when the window does not exist.
bool PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once.
LRESULT SendMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// A timer of a window delivers WM_TIMER (wParam = its id) each interval. Returns the id, or 0.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
bool KillTimer(HWND window, UINT_PTR id);

// The same name always gives the same number, in the range 0xC000 to 0xFFFF.
UINT RegisterWindowMessageA(const char* name);

void Sleep(DWORD milliseconds);
