// What a check makes of each account, window-free: how urgent a failure is, the texts shown for it,
// the failures kept from check to check and when they are announced, and the pace of log-ins.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "check/AccountResult.h"
#include "check/FailureWatch.h"
#include "check/LoginPace.h"

using namespace std::chrono_literals;

namespace
{
using Outcome = AccountResult::Outcome;

AccountResult result(int row, const std::string& name, Outcome outcome, const std::string& message = {},
                     FailureUrgency urgency = FailureUrgency::AtOnce)
{
    AccountResult r;
    r.row = row;
    r.name = name;
    r.key = AccountKey{"pop.example.dk", 110, name};
    r.outcome = outcome;
    if (!message.empty())
        r.failure = AccountFailure{message, urgency};
    return r;
}
} // namespace

TEST(AccountFailure, UrgencyFollowsWhatFailed)
{
    const struct
    {
        const char* message;
        bool reset;
        FailureUrgency urgency;
    } cases[] = {
        {"Connection Failed", false, FailureUrgency::MayPass},
        {"Connection Timed out", false, FailureUrgency::MayPass},
        {"Host Lookup Failed", false, FailureUrgency::MayPass},
        {"Host Lookup Timed Out", false, FailureUrgency::MayPass},
        {"Null Remote Address", false, FailureUrgency::MayPass},
        {"Read timed out", false, FailureUrgency::MayPass},
        {"TLS handshake failed: timed out", false, FailureUrgency::MayPass},
        {"10054:Connection reset by peer", false, FailureUrgency::MayPass},
        {"Connection closed", true, FailureUrgency::MayPass},
        {"Server asks for a pause between log-ins: wait", false, FailureUrgency::MayPass},
        {"Mailbox in use: locked", false, FailureUrgency::MayPass},
        {"Server temporarily unavailable: later", false, FailureUrgency::MayPass},
        // The server closed in the middle of the exchange: it broke the protocol.
        {"Connection closed", false, FailureUrgency::AtOnce},
        {"Authentication failed", false, FailureUrgency::AtOnce},
        {"Server refused the log-in: disabled", false, FailureUrgency::AtOnce},
        {"Certificate not trusted", false, FailureUrgency::AtOnce},
        {"Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det.", false,
         FailureUrgency::AtOnce},
        {"TLS handshake failed: wrong version number", false, FailureUrgency::AtOnce},
        {"Line too long", false, FailureUrgency::AtOnce},
        {"Unrequested data from the server", false, FailureUrgency::AtOnce},
        {"-ERR go away\r\n", false, FailureUrgency::AtOnce},
        {"'lots' is not a valid integer value", false, FailureUrgency::AtOnce},
        {"12:", true, FailureUrgency::MayPass},
        {":12", false, FailureUrgency::AtOnce},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message) + (c.reset ? " (reset)" : ""));
        EXPECT_EQ(failureUrgency(c.message, c.reset), c.urgency);
    }
}

TEST(AccountFailure, AFailureOnTheConnectionIsALookUpAConnectAResetOrATimeOut)
{
    const struct
    {
        const char* message;
        bool reset;
        bool onConnection;
    } cases[] = {
        {"Host Lookup Failed", false, true},
        {"Host Lookup Timed Out", false, true},
        {"Null Remote Address", false, true},
        {"Connection Failed", false, true},
        {"Connection Timed out", false, true},
        {"Read timed out", false, true},
        {"TLS handshake failed: timed out", false, true},
        {"10054:Connection reset by peer", false, true},
        {"10051:Network is unreachable", false, true},
        {"Connection closed", true, true},
        // The server's own close in the middle, the server busy or refusing, the user's part: the network
        // was there.
        {"Connection closed", false, false},
        {"Server asks for a pause between log-ins: wait", false, false},
        {"Mailbox in use: locked", false, false},
        {"Server temporarily unavailable: later", false, false},
        {"Authentication failed", false, false},
        {"Certificate not trusted", false, false},
        {"TLS handshake failed: wrong version number", false, false},
        {"-ERR go away\r\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.message) + (c.reset ? " (reset)" : ""));
        EXPECT_EQ(connectionFailure(c.message, c.reset), c.onConnection);
        // As the check keeps it: the message and its urgency.
        EXPECT_EQ((AccountFailure{c.message, failureUrgency(c.message, c.reset)}.onConnection()),
                  c.onConnection);
    }
}

TEST(AccountFailure, ItsTextIsTheBoxsTextOnOneLine)
{
    const struct
    {
        const char* message;
        const char* text;
    } cases[] = {
        {"Authentication failed", "Authentication failed."},
        {"-ERR go away\r\n", "-ERR go away"},
        {"Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det.",
         "Serverens certifikat er ikke godkendt. Tryk \"Check post\" for at se det."},
        {"-ERR two\r\nlines\r\n", "-ERR two  lines"},
        {"tab\there\x7F", "tab here ."},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ((AccountFailure{c.message, FailureUrgency::AtOnce}.text()), c.text);
    }
    const AccountFailure failure{"Connection Failed", FailureUrgency::MayPass};
    EXPECT_EQ(failureLine("Hjem", failure), "Kontoen \xABHjem\xBB kunne ikke checkes: Connection Failed.");
    EXPECT_EQ(failureSummary("Hjem", failure), "Hjem: Connection Failed.");
    EXPECT_EQ(failureLine("A\nB", failure), "Kontoen \xAB"
                                            "A B\xBB kunne ikke checkes: Connection Failed.");
}

TEST(AccountFailure, TheBoxOfACheckPostTellsOneFailureAsItReadsAndMoreOnALineEach)
{
    const AccountResult listed = result(1, "God", Outcome::Listed);
    const AccountResult refused = result(2, "Nede", Outcome::Failed, "Connection Failed");
    const AccountResult greeting = result(3, "Brudt", Outcome::Failed, "-ERR go away\r\n");
    EXPECT_EQ(failureBoxText({listed}), "");
    EXPECT_EQ(failureBoxText({listed, greeting}), "-ERR go away\r\n") << "exactly the box of a failed check";
    EXPECT_EQ(failureBoxText({refused, listed, greeting}), "Nede: Connection Failed.\nBrudt: -ERR go away");
}

TEST(FailureWatch, AnnouncesAtOnceOrAfterTenMinutesEachTextOnceAndNothingOnRecovery)
{
    FailureWatch watch;
    const auto t0 = FailureWatch::Clock::time_point{} + 1h;
    const auto down = [](Outcome o) {
        return result(1, "Nede", o, "Connection Failed", FailureUrgency::MayPass);
    };
    const auto broken = [](const std::string& m) { return result(2, "Brudt", Outcome::Failed, m); };

    EXPECT_EQ(watch.record({down(Outcome::Failed), broken("Connection closed")}, t0, false),
              std::vector<std::string>{"Kontoen \xAB"
                                       "Brudt\xBB kunne ikke checkes: Connection closed."});
    EXPECT_TRUE(watch.anyFailing());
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
    EXPECT_NE(watch.lastFailure(1, down(Outcome::Failed).key), nullptr);
    EXPECT_EQ(watch.lastFailure(2, broken("x").key), nullptr);
    EXPECT_EQ(watch.tipLines(), std::vector<std::string>{"Nede: Connection Failed."});
    EXPECT_EQ(watch.record({down(Outcome::Listed), broken("Connection closed")}, t0 + 24min, false).size(),
              1u);
    EXPECT_EQ(watch.lastFailure(1, down(Outcome::Failed).key), nullptr);

    // A may-pass failure after a recovery waits its ten minutes again.
    EXPECT_TRUE(watch.record({down(Outcome::Failed)}, t0 + 25min, false).empty());
    EXPECT_EQ(watch.record({down(Outcome::Failed)}, t0 + 35min, false).size(), 1u);

    // An account the check no longer visits is forgotten.
    EXPECT_TRUE(watch.record({}, t0 + 36min, false).empty());
    EXPECT_FALSE(watch.anyFailing());
}

TEST(FailureWatch, AFailureShownInTheBoxOfACheckPostIsNotAnnouncedAgain)
{
    FailureWatch watch;
    const auto t0 = FailureWatch::Clock::time_point{} + 1h;
    const AccountResult refused = result(1, "Hjem", Outcome::Failed, "Authentication failed");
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
    EXPECT_FALSE(watch.anyFailingOnConnection()) << "the server answered";
    watch.record({refused, denied}, t0 + 1min, false);
    EXPECT_TRUE(watch.anyFailingOnConnection());
    // A paced account keeps its last failure; a listed one has recovered.
    watch.record({result(1, "Nede", Outcome::Paced), denied}, t0 + 2min, false);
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
    watch.record(results, FailureWatch::Clock::time_point{}, false);
    const std::vector<std::string> lines = watch.tipLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "K1: Connection Failed.");
    EXPECT_EQ(lines.back(), "K10: Connection Failed.");
}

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
