// The POP3 client against a real server (Dovecot, private instance on loopback): what the server
// must confirm, above all what a deletion leaves in the maildir.
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Exception.h"
#include "pop3/NMpop3.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/DovecotFixture.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/Raised.h"

using namespace std::chrono_literals;

namespace
{
// Runs the POP3 client against a live server fixture seeded with three messages for one user,
// checking what only a real server can confirm: the count and summaries read from the connect
// event, a refused log-in as the server logs it, the conversion of a password with Danish letters,
// and what each way of ending a session leaves in the mailbox after a deletion. SetUp adds the
// user and the messages and starts the server, then aims the shared client at it through aim.
// Tests that need a client of their own aim it the same way. The last test checks that pipelined
// summaries match summaries read one by one.
const std::string First = "From: Ann Hansen <ann@example.org>\r\n"
                          "To: bo@example.org\r\n"
                          "Subject: Hello\r\n"
                          "Message-ID: <first@example.org>\r\n"
                          "\r\n"
                          "First body.\r\n";
// Danish letters travel as cp1252 bytes; a folded subject and a header without a Message-ID.
const std::string Second = "Subject: Hilsen fra \xC5rhus\r\n"
                           " og K\xF8"
                           "benhavn\r\n"
                           "From: Bo <bo@example.org>\r\n"
                           "\r\n"
                           "Second body,\r\nlonger than the first.\r\n";
// A Subject with nothing after its colon, and a body line that begins with a dot; only the header
// is read for a summary.
const std::string Third = "From: ann@example.org\r\n"
                          "Subject:\r\n"
                          "Message-ID: <third@example.org>\r\n"
                          "\r\n"
                          ".leading dot in the body\r\n";

// Each test gets a fresh server instance with the same three messages for the user "ann".
class Pop3WithDovecot : public ::testing::Test
{
protected:
    // The keys that addMessage returns are kept so that the deletion test can look them up in
    // dovecot.messages afterwards.
    void SetUp() override
    {
        dovecot.addUser("ann", "secret");
        first = dovecot.addMessage("ann", First);
        second = dovecot.addMessage("ann", Second);
        third = dovecot.addMessage("ann", Third);
        BREVKIG_START_DOVECOT(dovecot);
        aim(client);
    }
    // Fills in the connection fields on any client, so a test can aim a second, heap-allocated
    // client exactly as the fixture's own.
    void aim(TNMPOP3& pop)
    {
        pop.Host = dovecot.address();
        pop.Port = dovecot.port();
        pop.UserID = "ann";
        pop.Password = "secret";
        // Ten thousand, as in the scripted tests, so that a read that never gets its line fails
        // the test soon rather than hanging it.
        pop.ReadLnTimeOut = 10000;
    }

    // Declared before client, so members are destroyed in reverse order: the client is destroyed
    // while the server still runs.
    DovecotFixture dovecot;
    // The keys of the three seeded messages, in the order they were added and so numbered 1 to 3
    // by the server.
    std::string first, second, third;
    TNMPOP3 client;
};
} // namespace

// Bytes equals the stored size because the messages are seeded with CRLF line ends. From and
// Subject keep the blank after the colon, MessageId keeps its line end, and Header holds every
// line through the closing ".".
TEST_F(Pop3WithDovecot, LogInCountsTheMailboxAndSummariesGiveEachMessagesHeaderAndSize)
{
    // As the main window does it: the summaries are read from the connect event.
    std::vector<TSummary> summaries;
    // OnConnect runs once MailCount is set from STAT, so the loop can ask for every summary while
    // still inside Connect.
    client.OnConnect = [&](TComponent*) {
        for (int n = 1; n <= client.MailCount(); ++n) {
            client.GetSummary(n);
            summaries.push_back(client.Summary);
        }
    };
    client.Connect();
    EXPECT_EQ(client.MailCount(), 3);
    ASSERT_EQ(summaries.size(), 3u);

    EXPECT_EQ(summaries[0].From, " Ann Hansen <ann@example.org>");
    EXPECT_EQ(summaries[0].Subject, " Hello");
    EXPECT_EQ(summaries[0].MessageId, "<first@example.org>\r\n");
    EXPECT_EQ(summaries[0].Bytes, static_cast<std::int32_t>(First.size()));
    EXPECT_EQ(summaries[0].Header.Items(),
              (std::vector<std::string>{"From: Ann Hansen <ann@example.org>", "To: bo@example.org",
                                        "Subject: Hello", "Message-ID: <first@example.org>", "", "."}));

    EXPECT_EQ(summaries[1].From, " Bo <bo@example.org>");
    EXPECT_EQ(summaries[1].Subject, " Hilsen fra \xC5rhus");
    EXPECT_EQ(summaries[1].MessageId, "");
    EXPECT_EQ(summaries[1].Bytes, static_cast<std::int32_t>(Second.size()));
    // The folded continuation line stays a separate item and does not reach Subject, which holds
    // only the first line.
    EXPECT_EQ(summaries[1].Header.Items(), (std::vector<std::string>{"Subject: Hilsen fra \xC5rhus",
                                                                     " og K\xF8"
                                                                     "benhavn",
                                                                     "From: Bo <bo@example.org>", "", "."}));

    EXPECT_EQ(summaries[2].From, " ann@example.org");
    // "Subject:" with nothing after the colon leaves Subject empty.
    EXPECT_EQ(summaries[2].Subject, "");
    EXPECT_EQ(summaries[2].MessageId, "<third@example.org>\r\n");
    EXPECT_EQ(summaries[2].Bytes, static_cast<std::int32_t>(Third.size()));

    // Transaction stays open to callers: the main window asks for UIDL itself.
    std::string reply;
    // Transaction sends one command and fills reply with the status line; "+OK 2 " means the
    // server listed message 2's unique id.
    client.Transaction("UIDL 2", reply);
    EXPECT_EQ(reply.rfind("+OK 2 ", 0), 0u) << reply;

    client.OnConnect = nullptr;
    client.Disconnect();
    EXPECT_FALSE(client.Connected);
    // No DELE was sent, so all three messages are still in the mailbox after the QUIT.
    EXPECT_EQ(dovecot.messages("ann").size(), 3u);
}

TEST_F(Pop3WithDovecot, AWrongPasswordRaisesAuthenticationFailedAndLogsOutWithQuit)
{
    client.Password = "wrong";
    int connects = 0;
    client.OnConnect = [&](TComponent*) { ++connects; };
    // failureOf gives the text of the exception raised inside the lambda.
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Authentication failed");
    EXPECT_FALSE(client.Connected);
    EXPECT_FALSE(client.Busy);
    EXPECT_EQ(connects, 0);
    // Dovecot tells a log-out by QUIT from a dropped connection.
    EXPECT_TRUE(eventually([&] {
        return dovecot.log().find("Aborted login by logging out") != std::string::npos;
    })) << dovecot.log();
}

// Dovecot compares the password as UTF-8: the cell's cp1252 letters must reach it converted.
TEST_F(Pop3WithDovecot, APasswordWithDanishLettersLogsIn)
{
    // The same user with a password written as universal character names; the narrow literal
    // encodes them in the execution character set.
    dovecot.addUser("ann", "bl\u00E5b\u00E6r");
    // The same letters as single cp1252 bytes, as the client's fields hold them.
    client.Password = "bl\xE5"
                      "b\xE6r";
    client.Connect();
    EXPECT_EQ(client.MailCount(), 3);
    client.Disconnect();

    // One more byte after the correct letters must fail, showing the conversion neither drops nor
    // stops at a byte it cannot pair.
    client.Password = "bl\xE5"
                      "b\xE6r\x80";
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Authentication failed") << "the whole password counts";
}

TEST_F(Pop3WithDovecot, ConnectWhileConnectedRaisesAlreadyConnectedAndTheSessionGoesOn)
{
    client.Connect();
    // A second Connect raises and leaves the first session usable, shown by the GetSummary that
    // follows.
    EXPECT_EQ(failureOf([&] { client.Connect(); }), "Already connected");
    EXPECT_TRUE(client.Connected);
    client.GetSummary(3);
    EXPECT_EQ(client.Summary.MessageId, "<third@example.org>\r\n");
    client.Disconnect();
}

// One way of ending the session after a deletion, and whether message 2 should then be gone from
// the mailbox.
struct DeletionCase
{
    const char* name;
    enum Ending
    {
        Disconnect,
        Abort,
        Destroy
    } ending;
    bool removed;
};

class DeletionTest : public Pop3WithDovecot, public ::testing::WithParamInterface<DeletionCase>
{
};

// Uses a heap client of its own so that the Destroy case can end it with reset while the server is
// still running.
TEST_P(DeletionTest, OnlyQuitCommitsADeletion)
{
    auto pop = std::make_unique<TNMPOP3>();
    aim(*pop);
    int successes = 0;
    pop->OnSuccess = [&](TComponent*) { ++successes; };
    pop->Connect();
    // The server marks message 2 for deletion; OnSuccess fires once when the DELE is accepted.
    pop->DeleteMailMessage(2);
    EXPECT_EQ(successes, 1);
    switch (GetParam().ending) {
    case DeletionCase::Disconnect:
        pop->Disconnect();
        break;
    case DeletionCase::Abort:
        pop->Abort();
        EXPECT_FALSE(pop->Connected);
        break;
    case DeletionCase::Destroy:
        // Destroying the client closes its connection; the scripted tests show that no QUIT goes
        // out then.
        pop.reset();
        break;
    }
    // Once the server has stopped, every session it ran is over.
    dovecot.stop();
    const auto left = dovecot.messages("ann");
    EXPECT_EQ(left.count(first), 1u);
    // Only a session that ends with QUIT has its deletion carried out; a session cut off leaves
    // the message in place.
    EXPECT_EQ(left.count(second), GetParam().removed ? 0u : 1u);
    EXPECT_EQ(left.count(third), 1u);
}

// QUIT through Disconnect removes the message; Abort and destruction both leave it.
INSTANTIATE_TEST_SUITE_P(Endings, DeletionTest,
                         ::testing::Values(DeletionCase{"QuitByDisconnect", DeletionCase::Disconnect, true},
                                           DeletionCase{"Abort", DeletionCase::Abort, false},
                                           DeletionCase{"DestroyingTheClient", DeletionCase::Destroy, false}),
                         CaseName());

// Checks that GetSummaries with PIPELINING, across many windows, returns exactly what GetSummary
// returns message by message.
TEST_F(Pop3WithDovecot, PipelinedSummariesOfMoreThanTwoWindowsAreTheOnesReadOneByOne)
{
    constexpr int kMessages = 150;
    // More than two windows of messages, so the outstanding window has to be topped up more than
    // once during the run.
    static_assert(kMessages > 2 * TNMPOP3::kPipelineWindow);
    dovecot.addUser("many", "pw");
    for (int n = 1; n <= kMessages; ++n) {
        const std::string number = std::to_string(n);
        // Only every third message gets a Message-ID, and the X-Filler line of n letters gives
        // each message a different size.
        dovecot.addMessage("many", "From: sender" + number + "@example.org\r\nSubject: Besked " + number +
                                       "\r\n" +
                                       (n % 3 == 0 ? "Message-ID: <" + number + "@example.org>\r\n" : "") +
                                       "X-Filler: " + std::string(static_cast<std::size_t>(n), 'x') +
                                       "\r\n\r\nbody " + number + "\r\n");
    }
    client.UserID = "many";
    client.Password = "pw";
    client.Connect();
    // Pipelined summaries are only taken when the server listed PIPELINING in its CAPA reply.
    EXPECT_TRUE(client.Pipelining()) << "Dovecot lists PIPELINING in plain text too";
    ASSERT_EQ(client.MailCount(), kMessages);
    // Joins every field of the current Summary into one string, so the two runs compare field by
    // field and line by line.
    const auto summary = [&] {
        std::string text =
            client.Summary.From + "|" + client.Summary.Subject + "|" + client.Summary.MessageId;
        for (const std::string& line : client.Summary.Header.Items())
            text += "|" + line;
        return text;
    };

    std::vector<std::int32_t> numbers;
    for (int n = 1; n <= kMessages; ++n)
        numbers.push_back(n);
    std::vector<std::string> pipelined;
    // The callback runs after each summary is complete, with client.Summary holding that message's
    // result.
    client.GetSummaries(numbers, [&](std::int32_t) { pipelined.push_back(summary()); });
    std::vector<std::string> oneByOne;
    for (int n = 1; n <= kMessages; ++n) {
        client.GetSummary(n);
        oneByOne.push_back(summary());
    }
    EXPECT_EQ(pipelined, oneByOne);
    // The one-by-one loop ends on message 150, so Summary holds its subject afterwards.
    EXPECT_EQ(client.Summary.Subject, " Besked 150");
    client.Disconnect();
}
