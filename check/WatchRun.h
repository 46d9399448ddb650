#pragma once

// The watches of the program: one helper per included IMAP row (HelperCheck with a WatchOrder), from
// the moment the rows are followed until they are ended, whether or not the timer runs. A watch's
// state ends as a timed check's account ends (CheckRun::watchEnded: its listing kept, its news and its
// failure told through the run's onEnded), after its lines have gone to onLines in place of the row's.
// A row whose server does not list IDLE (as the watch's first log-in finds) is left to the timer until
// the row changes. A watch that dies shows its row's failure and is started again when the rows are
// followed again or the watches are restarted (waking, the network back). Nothing here knows a window.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <QTimer>

#include "check/AccountCheck.h"
#include "check/CheckRun.h"
#include "check/HelperCheck.h"

class WatchRun
{
public:
    struct Times
    {
        // The longest IDLE: a server that never speaks in IDLE is searched this often.
        std::chrono::milliseconds quiet{std::chrono::minutes{10}};
        std::chrono::milliseconds retryFirst{std::chrono::seconds{2}};
        std::chrono::milliseconds retryMost{std::chrono::minutes{5}};
    };

    explicit WatchRun(CheckRun& run);
    // Ends every watch at once.
    ~WatchRun();
    WatchRun(const WatchRun&) = delete;
    WatchRun& operator=(const WatchRun&) = delete;

    // A watch's new state of the row: these lines stand for the row's now (before its end is told).
    std::function<void(int row, const std::vector<ShownLine>& lines)> onLines;

    // The included rows as they stand: a watch starts for each IMAP row that has none (or whose cell
    // or user changed), and the watches of the rows gone or changed end. interval: the timer's, where
    // it runs; a watch that hears nothing searches at this interval where it is longer than the quiet
    // time (never past IDLE's 29 minutes).
    void follow(const std::vector<AccountToCheck>& rows, std::chrono::milliseconds interval);
    // Ends every watch at once (the machine sleeps); follow or restart starts them again.
    void stop() noexcept;
    // The watches whose last state is a failure (waiting out their back-off), and those ended, start
    // again at once (the network is back, the machine woke).
    void restart();

    // The row's watch is connected, and its last state a listing: the row is current.
    bool live(int row) const;
    // The processes of the watches.
    std::vector<pid_t> pids() const;
    void setTimes(Times times) { m_times = times; }
    // How long a watch waits in IDLE before it searches again: the quiet time, or the timer's interval
    // where that is longer, and never past the 29 minutes that RFC 2177 allows.
    static std::chrono::milliseconds longestIdle(std::chrono::milliseconds quiet,
                                                 std::chrono::milliseconds interval);
    // A watch asks nobody about a certificate: the failure's text then.
    void setUnaskedCertificate(std::string text) { m_unaskedCertificate = std::move(text); }

private:
    struct Watch;
    void start(Watch& watch);
    void state(Watch& watch, const HelperCheck::Outcome& outcome);
    void ended(Watch& watch);
    void showFailure(Watch& watch, const AccountFailure& failure);

    CheckRun& m_run;
    std::string m_unaskedCertificate;
    Times m_times;
    std::chrono::milliseconds m_interval{0};
    std::vector<AccountToCheck> m_rows;
    std::vector<std::unique_ptr<Watch>> m_watches;
    // Helpers that ended inside their own callback: gone at the next turn of the event loop.
    std::vector<std::unique_ptr<HelperCheck>> m_gone;
    QTimer m_reaper;
};
