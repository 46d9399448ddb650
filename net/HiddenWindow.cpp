/*
 * Creates a hidden tool window for `owner`, registering its class only when none of that name
 * exists yet, and stores `owner` in the window's one extra pointer slot for the procedure to read
 * back.
 */
#include "net/HiddenWindow.h"

HWND createHiddenWindow(const char* className, WNDPROC procedure, void* owner)
{
    WNDCLASSA wc;
    if (!GetClassInfoA(HInstance(), className, &wc)) {
        wc = WNDCLASSA{};
        wc.lpfnWndProc = procedure;
        wc.cbWndExtra = sizeof(void*);
        wc.hInstance = HInstance();
        wc.lpszClassName = className;
        RegisterClassA(wc);
    }
    const HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, className, "", WS_POPUP, 0, 0, 0, 0, 0, nullptr,
                                        HInstance(), nullptr);
    if (window)
        SetWindowLongPtrA(window, 0, reinterpret_cast<LRESULT>(owner));
    return window;
}
