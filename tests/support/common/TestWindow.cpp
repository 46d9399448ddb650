/*
 * Creates a hidden popup tool window, registering its class only when no class of that name exists
 * yet.
 */
#include "tests/support/common/TestWindow.h"

TestWindow::TestWindow(const char* className, WNDPROC procedure)
{
    WNDCLASSA wc;
    // A class already registered keeps its first procedure.
    if (!GetClassInfoA(HInstance(), className, &wc)) {
        wc = WNDCLASSA{};
        wc.lpfnWndProc = procedure;
        wc.cbWndExtra = sizeof(void*); // room for the window data a test may set
        wc.lpszClassName = className;
        RegisterClassA(wc);
    }
    handle = CreateWindowExA(WS_EX_TOOLWINDOW, className, "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, HInstance(),
                             nullptr);
}
