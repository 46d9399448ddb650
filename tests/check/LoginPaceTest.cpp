// The pace of log-ins that a server asks for.
#include <chrono>
#include <gtest/gtest.h>

#include "check/LoginPace.h"

using namespace std::chrono_literals;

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
}
