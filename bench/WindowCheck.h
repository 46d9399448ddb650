#pragma once

#include <memory>

#include "bench/Account.h"

// The project's own check through its real main window and Setup window (offscreen), set up as after
// start-up with one included account: each run presses "Check post" (Button1Click) and lasts until
// the click's handler returns. The windows live as long as this object; the work folder is a
// temporary one.
class WindowCheck
{
public:
    explicit WindowCheck(const BenchAccount& account);
    ~WindowCheck();
    WindowCheck(const WindowCheck&) = delete;
    WindowCheck& operator=(const WindowCheck&) = delete;

    // Whether the main window is on screen while it checks (it repaints its list then) or hidden, as
    // after start-up.
    void setShown(bool shown);

    // Raises std::runtime_error when the check showed an error box.
    TimedCheck run();
    // Closes the windows and makes them anew in the same work folder, set up as before: what a new
    // start of the program finds there is what the next run begins from.
    void restart();

private:
    struct Windows;
    void setUp();

    BenchAccount m_account;
    std::unique_ptr<Windows> m_windows;
};
