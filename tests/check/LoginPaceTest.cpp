// The pace of log-ins that a server asks for.
#include <chrono>
#include <gtest/gtest.h>
#include <optional>

#include "check/LoginPace.h"

using namespace std::chrono_literals;

// Each account keeps its own pause. "other" logged in at the same moment with no delay and may log
// in again at once. "slow" waits while less than 60 seconds have passed: it still waits at 59s and
// is free at exactly 60s.
TEST(LoginPace, ALogInWaitsForTheDelayItsServerAskedFor)
{
    LoginPace pace;
    const AccountKey slow{"pop.example.dk", 110, "ole"};
    const AccountKey other{"pop.example.dk", 110, "per"};
    const auto t0 = LoginPace::Clock::time_point{} + 1h;
    EXPECT_FALSE(pace.mustWait(slow, t0)) << "never logged in";
    pace.loggedIn(slow, t0, 60);
    pace.loggedIn(other, t0, 0);
    EXPECT_TRUE(pace.mustWait(slow, t0 + 5s));
    EXPECT_TRUE(pace.mustWait(slow, t0 + 59s));
    EXPECT_FALSE(pace.mustWait(slow, t0 + 60s));
    EXPECT_FALSE(pace.mustWait(other, t0 + 1s)) << "no delay asked";
    pace.loggedIn(slow, t0 + 70s, 60);
    EXPECT_TRUE(pace.mustWait(slow, t0 + 100s)) << "counted from the last log-in";
    // The wall clock set back: a little, and the pause holds; by more than the delay, and it cannot be told.
    EXPECT_TRUE(pace.mustWait(slow, t0 + 70s - 30s));
    // The last log-in was at t0+70s. At t0+40s, 30 seconds earlier, the pause still holds. At
    // t0+10s, a full delay earlier, it is reported over.
    EXPECT_FALSE(pace.mustWait(slow, t0 + 70s - 60s));
}

// A refused log-in at t0+1000s is noted with the delay its CAPA listed before logging in. A delay
// told after an earlier log-in outranks it. A provisional delay kept from before gives way to a
// newer nonzero one, and it stands when the new one is 0.
TEST(LoginPace, ARefusalWithLoginDelayCountsFromItWithTheBestDelayKnown)
{
    const AccountKey key{"pop.example.dk", 110, "ole"};
    const auto t0 = LoginPace::Clock::time_point{} + 1h;
    const auto refusal = t0 + 1000s;
    struct Earlier
    {
        std::int32_t delaySeconds;
        bool afterLogIn;
    };
    const struct
    {
        const char* name;
        std::optional<Earlier> earlier; // a log-in at t0
        std::int32_t provisional;       // the refused connection's CAPA before the log-in
        std::int32_t waits;             // seconds from the refusal, 0: none
    } cases[] = {
        {"nothing known: the CAPA before the log-in", std::nullopt, 60, 60},
        {"nothing listed at all: no pause to keep", std::nullopt, 0, 0},
        {"a delay told after a log-in outweighs the provisional one", Earlier{900, true}, 60, 900},
        {"a provisional one kept gives way to the newer", Earlier{900, false}, 60, 60},
        {"a provisional one kept stands where none is listed now", Earlier{900, false}, 0, 900},
        {"none told after the log-in: the provisional one now", Earlier{0, true}, 60, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginPace pace;
        if (c.earlier)
            pace.loggedIn(key, t0, c.earlier->delaySeconds, c.earlier->afterLogIn);
        pace.note(LoggedIn{key, refusal, c.provisional, false, true});
        if (c.waits == 0) {
            EXPECT_FALSE(pace.mustWait(key, refusal + 1s));
            continue;
        }
        // A wait of n seconds still holds at n-1 seconds after the refusal and is over at n.
        EXPECT_TRUE(pace.mustWait(key, refusal + std::chrono::seconds(c.waits - 1)));
        EXPECT_FALSE(pace.mustWait(key, refusal + std::chrono::seconds(c.waits)));
    }
}
