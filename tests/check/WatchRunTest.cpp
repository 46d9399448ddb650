// How long a watch waits in IDLE before it searches again: the quiet time, the timer's interval where
// longer, never past IDLE's 29 minutes.
#include <chrono>
#include <gtest/gtest.h>

#include "check/WatchRun.h"

using namespace std::chrono_literals;

TEST(WatchRun, WaitsInIdleTheQuietTimeOrTheLongerIntervalAndNeverPast29Minutes)
{
    struct Case
    {
        std::chrono::milliseconds quiet, interval, expected;
    };
    const Case cases[] = {
        {10min, 0ms, 10min},  // no timer
        {10min, 5min, 10min}, // a shorter interval
        {10min, 20min, 20min}, {10min, 29min, 29min},
        {10min, 1h, 29min}, // RFC 2177: IDLE is entered again within 29 minutes
        {40min, 0ms, 29min},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WatchRun::longestIdle(c.quiet, c.interval), c.expected)
            << c.quiet.count() << " ms quiet, " << c.interval.count() << " ms interval";
}
