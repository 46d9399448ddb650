#pragma once

#include <memory>

// Requests from outside the program to end it: SIGTERM, SIGINT and SIGHUP, the desktop session's
// end, and the platform's request to quit. Each runs requestClose() from the event loop, so that the
// program ends as it does when its main window is closed. A signal that comes while the program is
// already ending on a signal ends the process at once, with exit code 1.
//
// One object at a time, for as long as the program should answer these requests; it needs the
// application object of Qt.
class CloseRequests
{
public:
    // Installs the signal handlers (a handler only writes to a pipe that the event loop watches) and
    // watches for the session's end and the platform's quit.
    CloseRequests();
    // Puts back the signal handlers that were there before.
    ~CloseRequests();
    CloseRequests(const CloseRequests&) = delete;
    CloseRequests& operator=(const CloseRequests&) = delete;

    // What the session manager's request to commit the user's data runs when the session ends. The
    // offscreen platform has no session manager: tests call it.
    static void sessionEnding();

private:
    class Watcher;
    std::unique_ptr<Watcher> m_watcher;
};

// The one close of the program: closes the application's main window as its close box does (its
// close event writes what it keeps). Before start-up has made the main window, the program ends
// without that close, so that settings not yet read are never written over. Either way the
// application is told to terminate, and an open box goes away: every wait then ends, and the message
// loop with them.
void requestClose();
