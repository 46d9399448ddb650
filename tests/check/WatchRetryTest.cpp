// The back-off of a watch that lost its connection: 2 s doubling up to 5 minutes, each wait cut by at
// most a quarter.
#include <chrono>
#include <gtest/gtest.h>
#include <vector>

#include "check/WatchRetry.h"

using namespace std::chrono_literals;

TEST(WatchRetry, DoublesFromTheFirstWaitUpToTheMostEachCutByAtMostAQuarter)
{
    double jitter = 0;
    WatchRetry retry(2s, 5min, [&] { return jitter; });
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 10; ++i)
        waits.push_back(retry.next());
    const std::vector<std::chrono::milliseconds> expected = {2s,  4s,   8s,   16s,  32s,
                                                             64s, 128s, 256s, 5min, 5min};
    EXPECT_EQ(waits, expected);
    retry.reset();
    jitter = 0.999;
    const auto cut = retry.next();
    EXPECT_GT(cut, 1500ms);
    EXPECT_LT(cut, 1510ms);
    EXPECT_GT(retry.next(), 3000ms);
}
