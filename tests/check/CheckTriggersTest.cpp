// When a check runs besides the timer's ticks: after waking and when the network comes back. Each row
// is a run of events, with the action expected after each.
#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "check/CheckTriggers.h"
#include "tests/support/common/CaseName.h"

using namespace std::chrono_literals;

namespace
{
using Action = CheckTriggers::Action;

// One event to feed the CheckTriggers under test, with the Action it must return; each event reads
// only some of the fields.
struct Step
{
    // Each value selects one call in the switch of ActAsTheRowSays: woke, sleeping, changed or
    // delayPassed.
    enum class Event
    {
        Woke,
        Sleeping,
        Changed,
        DelayPassed
    };
    Event event;
    // Sleeping steps keep None, because sleeping() returns nothing and got stays None for them.
    Action expected = Action::None;
    // Passed to changed() and then compared with triggers.reachability(), so every change, even
    // Online to Online, must be remembered.
    Reachability reachability = Reachability::Unknown; // Changed
    // Every event except Sleeping passes this, so a row can switch the timer off part way through.
    bool timerOn = true;
    bool failedOnConnection = true; // Changed
    // Added to the test's start time, so only the gaps between a row's steps matter, as in the
    // ten-second rows.
    std::chrono::seconds at{0};     // Changed: when, from the row's start
};

// The braces fill Step's fields in their declared order, so the arguments here must follow that
// order; failedOnConnection and at keep their defaults.
Step woke(Action expected, bool timerOn = true)
{
    return {Step::Event::Woke, expected, Reachability::Unknown, timerOn};
}
Step sleeping()
{
    return {Step::Event::Sleeping};
}
Step changed(Reachability to, std::chrono::seconds at, Action expected, bool failedOnConnection = true,
             bool timerOn = true)
{
    // The only helper that sets every field, because only changed() reads failedOnConnection and a
    // time.
    return {Step::Event::Changed, expected, to, timerOn, failedOnConnection, at};
}
Step delayPassed(Action expected, bool timerOn = true)
{
    return {Step::Event::DelayPassed, expected, Reachability::Unknown, timerOn};
}

// One test case: the reachability CheckTriggers is built with and the events that follow, all
// applied to the same object.
struct Row
{
    const char* name;
    Reachability start;
    std::vector<Step> steps;

    // Makes a failure report show the row's name rather than a dump of its bytes.
    friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

// Short names so that each row below reads as a line of a table.
constexpr auto Online = Reachability::Online;
constexpr auto Unknown = Reachability::Unknown;
constexpr auto Offline = Reachability::Offline;
constexpr auto None = Action::None;
constexpr auto Now = Action::CheckNow;
constexpr auto Delay = Action::CheckAfterDelay;

class Triggers : public ::testing::TestWithParam<Row>
{
};
} // namespace

TEST_P(Triggers, ActAsTheRowSays)
{
    const Row& row = GetParam();
    CheckTriggers triggers(row.start);
    // Offsets are added to a point one hour past the clock's zero, so no step falls on the zero
    // point itself.
    const auto start = CheckTriggers::Clock::time_point{} + 1h;
    int index = 0;
    for (const Step& step : row.steps) {
        // Tags any failure with its step, counted from 0, so "step 2" is the row's third event.
        SCOPED_TRACE("step " + std::to_string(index++));
        Action got = None;
        switch (step.event) {
        case Step::Event::Woke:
            got = triggers.woke(step.timerOn);
            break;
        case Step::Event::Sleeping:
            triggers.sleeping();
            break;
        case Step::Event::Changed:
            got = triggers.changed(step.reachability, step.timerOn, step.failedOnConnection, start + step.at);
            EXPECT_EQ(triggers.reachability(), step.reachability);
            break;
        case Step::Event::DelayPassed:
            got = triggers.delayPassed(step.timerOn);
            break;
        }
        // Compared as ints so that a mismatch prints as numbers.
        EXPECT_EQ(static_cast<int>(got), static_cast<int>(step.expected));
    }
}

// Worked row: in ASecondReturnWithinTenSecondsChecksNot, the return at 0s checks; the one at 9s is
// only 9 s later and is held back; the one at 10s equals kLeastBetweenReturns and checks. In
// AReturnHeldBackIsNotMadeUpLater the held return at 2s is followed by Online to Online at 20s,
// which is no return at all, so no check is made.
INSTANTIATE_TEST_SUITE_P(
    CheckTriggers, Triggers,
    ::testing::Values(
        // Waking.
        Row{"WakingOnlineChecksAtOnce", Online, {woke(Now)}},
        Row{"WakingUnknownChecksAfterTheDelay", Unknown, {woke(Delay), delayPassed(Now), delayPassed(None)}},
        Row{"WakingOfflineWaitsForOnline",
            Offline,
            {woke(None), delayPassed(None), changed(Online, 3s, Now, false),
             changed(Offline, 4s, None, false), changed(Online, 30s, None, false)}},
        Row{"WakingWithTheTimerOffChecksNever",
            Offline,
            {woke(None, false), changed(Online, 1s, None, false)}},
        Row{"TheTimerSwitchedOffWhileWaitingDropsTheCheck",
            Offline,
            {woke(None), changed(Online, 1s, None, false, false), changed(Offline, 2s, None, false),
             changed(Online, 3s, None, false)}},
        Row{"OnlineDuringTheDelayChecksOnceAtOnce",
            Unknown,
            {woke(Delay), changed(Online, 1s, Now, false), delayPassed(None)}},
        Row{"OfflineDuringTheDelayWaitsForOnline",
            Unknown,
            {woke(Delay), changed(Offline, 1s, None, false), delayPassed(None),
             changed(Online, 2s, Now, false)}},
        Row{"UnknownWhileWaitingForOnlineStartsTheDelay",
            Offline,
            {woke(None), changed(Unknown, 1s, Delay, false), delayPassed(Now)}},
        Row{"ADelayPassedAfterTheTimerWentOffChecksNot", Unknown, {woke(Delay), delayPassed(None, false)}},
        Row{"SleepingAgainDropsTheWakingsCheck",
            Offline,
            {woke(None), sleeping(), changed(Online, 1s, None, false)}},
        Row{"SleepingDuringTheDelayDropsIt", Unknown, {woke(Delay), sleeping(), delayPassed(None)}},
        // The network's return.
        Row{"BackOnlineAfterAConnectionFailureChecks", Offline, {changed(Online, 0s, Now)}},
        Row{"BackOnlineWithoutAConnectionFailureChecksNot", Offline, {changed(Online, 0s, None, false)}},
        Row{"BackOnlineWithTheTimerOffChecksNot", Offline, {changed(Online, 0s, None, true, false)}},
        Row{"OnlineAgainIsNoChange", Online, {changed(Online, 0s, None)}},
        Row{"UnknownToOnlineIsAReturn", Unknown, {changed(Online, 0s, Now)}},
        Row{"OfflineAndUnknownAreNoReturn",
            Online,
            {changed(Offline, 0s, None), changed(Unknown, 1s, None), changed(Offline, 2s, None)}},
        Row{"ASecondReturnWithinTenSecondsChecksNot",
            Offline,
            {changed(Online, 0s, Now), changed(Offline, 2s, None), changed(Online, 9s, None),
             changed(Offline, 9s, None), changed(Online, 10s, Now)}},
        Row{"TheWakingsCheckAtTheReturnCountsForTheTenSeconds",
            Offline,
            {woke(None), changed(Online, 0s, Now), changed(Offline, 1s, None), changed(Online, 5s, None),
             changed(Offline, 6s, None), changed(Online, 11s, Now)}},
        Row{"AReturnHeldBackIsNotMadeUpLater",
            Offline,
            {changed(Online, 0s, Now), changed(Offline, 1s, None), changed(Online, 2s, None),
             changed(Online, 20s, None)}}),
    CaseName());

TEST(CheckTriggers, TheDelaysAreTheOnesTheReadmeGives)
{
    // docs/USER-GUIDE.md promises a check within 6 s of waking when nobody tells of the network.
    EXPECT_EQ(CheckTriggers::kWakeDelay, 5s);
    // The ten-second rows above rely on this value: 9s is refused and 10s is allowed.
    EXPECT_EQ(CheckTriggers::kLeastBetweenReturns, 10s);
}
