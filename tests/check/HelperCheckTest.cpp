// A helper is a boundary: what a stand-in helper says beyond its order (a question of another server, a
// fingerprint that would put another line in the store, more lines than the order lists) fails its
// account as a breach, asks the user nothing and is killed; what the order allows is taken.
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "check/HelperCheck.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/programs/HelperRun.h"

namespace
{
constexpr std::int32_t kMostListed = 5;

struct Said
{
    const char* name;
    // What the stand-in does (its user name).
    std::string user;
    // The failure; empty: it listed.
    std::string failure;
    std::size_t lines;
};

void PrintTo(const Said& c, std::ostream* out)
{
    *out << c.name;
}

class HelperSays : public ::testing::TestWithParam<Said>
{
};
} // namespace

TEST_P(HelperSays, NoMoreThanItsOrderAllows)
{
    const Said& c = GetParam();
    checkprotocol::AccountOrder order;
    order.server = "127.0.0.1:995";
    order.user = c.user;
    order.mostListed = kMostListed;
    const HelperRun run = runHelper(BREVKIG_CHECK_STANDIN, order);
    ASSERT_TRUE(run.outcome) << "not done";
    EXPECT_EQ(run.failure(), c.failure);
    EXPECT_FALSE(run.asked) << "the user was asked";
    EXPECT_EQ(run.lines.size(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Helpers, HelperSays,
                         ::testing::Values(
                             // The order's messages, the line of those not shown, and one more.
                             Said{"TheMostLinesOfItsOrder", "2 lines beyond", "", kMostListed + 2},
                             Said{"ALineBeyondThem", "3 lines beyond", kEndedUnexpectedly, kMostListed + 2},
                             Said{"AFingerprintWithALineEndAndAnotherServersLine", "fingerprint with a line",
                                  kEndedUnexpectedly, 0},
                             Said{"AQuestionOfAnotherServer", "another server", kEndedUnexpectedly, 0}),
                         CaseName());
