// The failures kept from check to check, and when they are announced.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "check/FailureWatch.h"
#include "tests/check/AccountResults.h"

using namespace std::chrono_literals;
using namespace testresults;

// One watch is kept through a timeline, and each record call passes all results of one check. Row
// 1 fails with MayPass, so at t0 only row 2 is announced. At 9 minutes nothing is announced. At 10
// minutes row 1, failing since t0, is announced. At 20 minutes nothing is, because each text is
// announced once.
TEST(FailureWatch, AnnouncesAtOnceOrAfterTenMinutesEachTextOnceAndNothingOnRecovery)
{
    FailureWatch watch;
    const auto t0 = FailureWatch::Clock::time_point{} + 1h;
    // Row 1 with MayPass urgency; the outcome is a parameter, so the same account can fail, be
    // paced or be listed.
    const auto down = [](Outcome o) {
        return result(1, "Nede", o, "Connection Failed", FailureUrgency::MayPass);
    };
    // Row 2, failed with the given message and no urgency given.
    const auto broken = [](const std::string& m) { return result(2, "Brudt", Outcome::Failed, m); };

    EXPECT_EQ(watch.record({down(Outcome::Failed), broken("Connection closed")}, t0, false),
              std::vector<std::string>{"Kontoen \xAB"
                                       "Brudt\xBB kunne ikke checkes: Connection closed."});
    EXPECT_TRUE(watch.anyFailing());
    // Tip lines list kept failures in row order, even row 1's, which at t0 was not yet announced.
    EXPECT_EQ(watch.tipLines(),
              (std::vector<std::string>{"Nede: Connection Failed.", "Brudt: Connection closed."}));

    EXPECT_TRUE(watch.record({down(Outcome::Failed), broken("Connection closed")}, t0 + 9min, false).empty())
        << "the same failure again, and not ten minutes yet";
    EXPECT_EQ(watch.record({down(Outcome::Failed), broken("Connection closed")}, t0 + 10min, false),
              std::vector<std::string>{"Kontoen \xAB"
                                       "Nede\xBB kunne ikke checkes: Connection Failed."});
    EXPECT_TRUE(
        watch.record({down(Outcome::Failed), broken("Connection closed")}, t0 + 20min, false).empty());

    // Another failure of a failing account is news; one seen before in this run of failures is not.
    EXPECT_EQ(watch.record({down(Outcome::Failed), broken("Line too long")}, t0 + 21min, false).size(), 1u);
    EXPECT_TRUE(
        watch.record({down(Outcome::Failed), broken("Connection closed")}, t0 + 22min, false).empty());

    // A paced account keeps its failure; a recovered one is forgotten without a word, and fails anew.
    EXPECT_TRUE(
        watch.record({down(Outcome::Paced), result(2, "Brudt", Outcome::Listed)}, t0 + 23min, false).empty());
    // Failures are looked up by row and key: Paced keeps row 1's failure, while Listed clears row
    // 2's.
    EXPECT_NE(watch.lastFailure(1, down(Outcome::Failed).key), nullptr);
    EXPECT_EQ(watch.lastFailure(2, broken("x").key), nullptr);
    EXPECT_EQ(watch.tipLines(), std::vector<std::string>{"Nede: Connection Failed."});
    // Row 2's earlier text is announced again because its recovery ended that run of failures; row
    // 1, now Listed, is forgotten.
    EXPECT_EQ(watch.record({down(Outcome::Listed), broken("Connection closed")}, t0 + 24min, false).size(),
              1u);
    EXPECT_EQ(watch.lastFailure(1, down(Outcome::Failed).key), nullptr);

    // A may-pass failure after a recovery waits its ten minutes again.
    EXPECT_TRUE(watch.record({down(Outcome::Failed)}, t0 + 25min, false).empty());
    // Row 1's new MayPass run began at 25 minutes, so it is announced at 35.
    EXPECT_EQ(watch.record({down(Outcome::Failed)}, t0 + 35min, false).size(), 1u);

    // An account's end leaves the other rows as they were; a row no longer checked is forgotten.
    EXPECT_TRUE(watch.record({broken("Connection closed")}, t0 + 36min, false).empty());
    EXPECT_EQ(watch.tipLines(),
              (std::vector<std::string>{"Nede: Connection Failed.", "Brudt: Connection closed."}));
    // keepRows takes the rows still checked and forgets every other row.
    watch.keepRows({2});
    EXPECT_EQ(watch.tipLines(), std::vector<std::string>{"Brudt: Connection closed."});
    watch.keepRows({});
    EXPECT_FALSE(watch.anyFailing());
}

TEST(FailureWatch, AFailureShownInTheBoxOfACheckPostIsNotAnnouncedAgain)
{
    FailureWatch watch;
    const auto t0 = FailureWatch::Clock::time_point{} + 1h;
    const AccountResult refused = result(1, "Hjem", Outcome::Failed, "Authentication failed");
    // With the last argument true, nothing is returned, yet the failure is still kept, and the
    // same failure a minute later stays silent.
    EXPECT_TRUE(watch.record({refused}, t0, true).empty());
    EXPECT_TRUE(watch.anyFailing());
    EXPECT_TRUE(watch.record({refused}, t0 + 1min, false).empty());
}

TEST(FailureWatch, TellsWhetherAnAccountFailedOnTheConnectionAtItsLastCheck)
{
    FailureWatch watch;
    const auto t0 = FailureWatch::Clock::time_point{} + 1h;
    const AccountResult refused =
        result(1, "Nede", Outcome::Failed, "Connection Failed", FailureUrgency::MayPass);
    const AccountResult denied = result(2, "Afvist", Outcome::Failed, "Authentication failed");
    EXPECT_FALSE(watch.anyFailingOnConnection());
    watch.record({denied}, t0, false);
    // Row 2's authentication failure does not count as a connection failure; row 1's "Connection
    // Failed" does.
    EXPECT_FALSE(watch.anyFailingOnConnection()) << "the server answered";
    watch.record({refused, denied}, t0 + 1min, false);
    EXPECT_TRUE(watch.anyFailingOnConnection());
    // A paced account keeps its last failure; a listed one has recovered.
    watch.record({result(1, "Nede", Outcome::Paced), denied}, t0 + 2min, false);
    // Paced leaves row 1's last failure in place, so the answer stays true until row 1 is Listed.
    EXPECT_TRUE(watch.anyFailingOnConnection());
    watch.record({result(1, "Nede", Outcome::Listed), denied}, t0 + 3min, false);
    EXPECT_FALSE(watch.anyFailingOnConnection());
}

TEST(FailureWatch, TheTooltipNamesAtMostTenAccountsInRowOrder)
{
    FailureWatch watch;
    std::vector<AccountResult> results;
    for (int row = 1; row <= 12; ++row)
        results.push_back(result(row, "K" + std::to_string(row), Outcome::Failed, "Connection Failed",
                                 FailureUrgency::MayPass));
    // All twelve rows are MayPass failures, so nothing is announced here, but all twelve are kept.
    watch.record(results, FailureWatch::Clock::time_point{}, false);
    const std::vector<std::string> lines = watch.tipLines();
    // Only the first ten rows are named, K1 to K10; K11 and K12 are left out.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "K1: Connection Failed.");
    EXPECT_EQ(lines.back(), "K10: Connection Failed.");
}
