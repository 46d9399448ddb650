#pragma once

// When a check runs besides the timer's ticks: after the machine has woken, as soon as the network is
// reachable, and when the network comes back after a check that could not reach a server. Decisions
// only, on the events in the order they come; NetworkWatch carries them out. The timer's own clock stands
// still while the machine sleeps, so without these the first check after waking would come a whole
// interval late, and a check that failed for want of a network would not be made again until the next
// tick.

#include <chrono>
#include <optional>

// What the network's own service says of the way to the servers. Online only when the machine reaches
// the internet; a network of the site or the link alone counts as offline. Unknown when nobody says
// (no service), which is not offline.
enum class Reachability
{
    Online,
    Unknown,
    Offline
};

class CheckTriggers
{
public:
    using Clock = std::chrono::steady_clock;
    // After waking without a word from the network, the check waits this long: a network that comes up
    // with the machine is usually there by then.
    static constexpr std::chrono::seconds kWakeDelay{5};
    // The checks made because the network came back are at least this far apart: a network that comes
    // and goes must not set off a check at every turn.
    static constexpr std::chrono::seconds kLeastBetweenReturns{10};

    enum class Action
    {
        None,
        CheckNow,
        // A check once kWakeDelay has passed, unless something else comes first (delayPassed).
        CheckAfterDelay
    };

    explicit CheckTriggers(Reachability reachability) : m_reachability(reachability) {}

    // The machine has woken.
    Action woke(bool timerOn);
    // The machine is going to sleep: a check that waits for the network after an earlier waking is
    // dropped.
    void sleeping();
    // The network's reachability is now `reachability`; the same as before is no change.
    Action changed(Reachability reachability, bool timerOn, bool lastCheckFailedOnConnection,
                   Clock::time_point now);
    // The delay that CheckAfterDelay asked for has passed.
    Action delayPassed(bool timerOn);

    Reachability reachability() const { return m_reachability; }

private:
    enum class Waiting
    {
        Nothing,
        ForOnline,
        ForDelay
    };

    // The waking's check as the network now is: at once when online, after the delay when nobody knows,
    // else when the network comes.
    Action waitForWakingCheck();

    Reachability m_reachability;
    // A check after waking that has not run yet.
    Waiting m_waiting = Waiting::Nothing;
    // When the network's return last set off a check.
    std::optional<Clock::time_point> m_lastReturnCheck;
};
