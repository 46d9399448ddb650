#pragma once

#include "platform/core/Windows.h"

// A hidden message window of a class of the test's own, destroyed with the object (a window the test
// has destroyed already is left alone). The class is registered with `procedure` on first use.
class TestWindow
{
public:
    TestWindow(const char* className, WNDPROC procedure);
    ~TestWindow() { DestroyWindow(handle); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND handle = 0;
};
