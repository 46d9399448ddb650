#pragma once

#include <functional>

// What the watch over the machine's sleep and the network asks of the check; the main window answers.
// Nothing here knows a window.
class CheckControl
{
public:
    virtual ~CheckControl() = default;

    // The check timer is on.
    virtual bool TimerOn() const = 0;
    // An account failed on the connection itself at its last check (look-up, connect, reset,
    // time-out).
    virtual bool LastCheckFailedOnConnection() const = 0;
    // A timed check now, and the timer's interval counted from it; nothing when the timer is off. While a
    // deletion, a check in the program's own process or a break-off runs, the check comes as soon as that
    // has ended; beside checks in helpers it comes at once, for the accounts whose checks have ended.
    virtual void TimedCheckNow() = 0;
    // Ends a running check or deletion at once, as closing the program ends it: no box, the connection
    // dropped without QUIT, the accounts not finished not reported, nothing notified. `ended` is called
    // from the event loop once no check or deletion runs any more (soon, and also when none ran).
    virtual void BreakOffMailWork(std::function<void()> ended) = 0;
    // Ends the accounts' watches at once (the machine goes to sleep).
    virtual void StopWatches() {}
    // The watches that failed or were ended start again at once (waking, the network back).
    virtual void RestartWatches() {}
};
