// What a check makes of each account, window-free: how urgent a failure is, and the texts shown for it.
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "check/AccountResult.h"
#include "tests/check/AccountResults.h"

using namespace std::chrono_literals;

using namespace testresults;

TEST(AccountFailure, UrgencyFollowsWhatFailed)
{
    // The second argument failureUrgency takes beside the message; the "Connection closed" rows
    // show the same message comes out MayPass with it set and AtOnce without it.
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
        // The tag keeps apart rows whose messages are equal and differ only in the flag.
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
        // Each row is checked through the free function and again through an AccountFailure built
        // from the message and its computed urgency.
        EXPECT_EQ(connectionFailure(c.message, c.reset), c.onConnection);
        // As the check keeps it: the message and its urgency.
        EXPECT_EQ((AccountFailure{c.message, failureUrgency(c.message, c.reset)}.onConnection()),
                  c.onConnection);
    }
}

TEST(AccountFailure, ItsTextIsTheBoxsTextOnOneLine)
{
    // As the rows show: a bare phrase gains a period, a trailing CR LF is dropped with no period
    // added, an inner CR LF becomes two spaces, a text already ending in a period gains no second
    // one, and empty stays empty.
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
        // The urgency given plays no part in the text; any value would do here.
        EXPECT_EQ((AccountFailure{c.message, FailureUrgency::AtOnce}.text()), c.text);
    }
    const AccountFailure failure{"Connection Failed", FailureUrgency::MayPass};
    // The line puts the account name between the bytes 0xAB and 0xBB, and it uses the failure's
    // text, period included.
    EXPECT_EQ(failureLine("Hjem", failure), "Kontoen \xABHjem\xBB kunne ikke checkes: Connection Failed.");
    EXPECT_EQ(failureSummary("Hjem", failure), "Hjem: Connection Failed.");
    // A line break inside the account name comes out as one space.
    EXPECT_EQ(failureLine("A\nB", failure), "Kontoen \xAB"
                                            "A B\xBB kunne ikke checkes: Connection Failed.");
}

TEST(AccountFailure, TheBoxOfACheckPostTellsOneFailureAsItReadsAndMoreOnALineEach)
{
    // The helper from AccountResults.h gives a failure only when a message is passed, so the
    // listed account here has none.
    const AccountResult listed = result(1, "God", Outcome::Listed);
    const AccountResult refused = result(2, "Nede", Outcome::Failed, "Connection Failed");
    const AccountResult greeting = result(3, "Brudt", Outcome::Failed, "-ERR go away\r\n");
    EXPECT_EQ(failureBoxText({listed}), "");
    // With a single failure the box holds its raw message unchanged, trailing CR LF and all.
    EXPECT_EQ(failureBoxText({listed, greeting}), "-ERR go away\r\n") << "exactly the box of a failed check";
    // With more than one failure, each failed account appears as its summary, on its own line and
    // in order, and the listed account is left out; "Brudt" ends without a period because of the
    // CR LF rule of text().
    EXPECT_EQ(failureBoxText({refused, listed, greeting}), "Nede: Connection Failed.\nBrudt: -ERR go away");
}

// A server's text in a failure is cut as a subject is, to 200 characters with "…" (cp1252's 0x85), before
// any text is made of it: the box, the list line, the tip and the notification stay quick to lay out.
TEST(AccountFailure, AServersTextIsCutToTwoHundredCharacters)
{
    // 5 + 195 = 200 characters, exactly the most, so the message is kept whole.
    const std::string exact = "-ERR " + std::string(195, 'x');
    EXPECT_EQ((AccountFailure{exact, FailureUrgency::AtOnce}.message), exact);
    // 201 characters are cut to the first 199 plus the 0x85 byte, which makes 200 again.
    const std::string cut = "-ERR " + std::string(194, 'x') + "\x85";
    EXPECT_EQ((AccountFailure{exact + "y", FailureUrgency::AtOnce}.message), cut);

    // The cut happens when the failure is built, so the trailing CR LF of a megabyte message is
    // gone before text() runs, and text() then adds a period.
    const std::string megabyte = "-ERR " + std::string(1'000'000, 'x') + "\r\n";
    const AccountFailure failure{megabyte, FailureUrgency::AtOnce};
    EXPECT_EQ(failure.message, cut);
    EXPECT_EQ(failure.text(), cut + ".");
    EXPECT_EQ(failureLine("Hjem", failure), "Kontoen \xABHjem\xBB kunne ikke checkes: " + cut + ".");
    EXPECT_EQ(failureSummary("Hjem", failure), "Hjem: " + cut + ".");
    // The box of a single failure gets the cut text with its period, not the raw megabyte.
    EXPECT_EQ(failureBoxText({result(1, "Hjem", Outcome::Failed, megabyte)}), cut + ".");
}
