#pragma once

#include <memory>
#include <vector>

#include "bench/Account.h"

// The project's own check through its real main window and Setup window (offscreen), set up as after
// start-up with the given accounts included, one per row from row 1 on: each run presses "Check post"
// (Button1Click) and lasts until the click's handler returns. The windows live as long as this object;
// the work folder is a temporary one.
class WindowCheck
{
public:
    explicit WindowCheck(const BenchAccount& account);
    // At most 10: the rows of the Setup window.
    explicit WindowCheck(std::vector<BenchAccount> accounts);
    ~WindowCheck();
    WindowCheck(const WindowCheck&) = delete;
    WindowCheck& operator=(const WindowCheck&) = delete;

    // Whether the main window is on screen while it checks (it repaints its list then) or hidden, as
    // after start-up.
    void setShown(bool shown);
    // The socket's line deadline (ReadLnTimeOut), so that a silent server's account fails within the
    // run instead of after two minutes.
    void setLineDeadline(int ms);

    // Raises std::runtime_error when the check showed an error box.
    TimedCheck run();
    // Times the check until the list holds `messageLines` lines of messages, whatever account they
    // come from; the check then goes on to its end. An error box is expected (an account that fails);
    // lines counts the message lines at the end. Raises std::runtime_error when the check ends with
    // fewer.
    TimedCheck runUntilListed(int messageLines);
    // Closes the windows and makes them anew in the same work folder, set up as before: what a new
    // start of the program finds there is what the next run begins from.
    void restart();

private:
    struct Windows;
    void setUp();

    std::vector<BenchAccount> m_accounts;
    int m_lineDeadlineMs = 0; // 0: the client's own
    std::unique_ptr<Windows> m_windows;
};
