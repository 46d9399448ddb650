// One account's check without a window: the scripted peer plays the server, the test holds the client
// and its log-in slot as the window does, and reads what the check gives back as data.
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "check/AccountCheck.h"
#include "platform/core/Exception.h"
#include "platform/core/TextCodec.h"
#include "tests/support/common/ScriptedPeer.h"
#include "tests/support/common/TwoMessageMailbox.h"

using namespace std::chrono_literals;

namespace
{
// Every expected transcript starts with these commands, up to and including STAT. USER and PASS
// match the credentials that accountAt sets.
constexpr char kLogIn[] = "CAPA\r\nUSER ole\r\nPASS pw\r\nSTAT\r\n";
// A fixed log-in time, 42 seconds after the clock's epoch. check hands it to the check as its
// clock, so loggedIn->at can be compared exactly.
const std::chrono::system_clock::time_point kLogInTime{42s};

// A line as the test compares it: the text (UTF-8), and the message it stands for (number, unique id,
// size), or "-" for none.
std::string seen(const ShownLine& shown)
{
    // The text becomes UTF-8 through toStdString, so Danish text in the expected lines is written
    // as UTF-8 bytes.
    std::string text = shown.text.toStdString();
    // A line that stands for no message, such as "No Messages" or a failure, gets " | -".
    if (!shown.line.message)
        return text + " | -";
    // For example, message 1 with uid u1 and 300 bytes gives "a@x  Et | 1 u1 300".
    const MessageIdentity& m = *shown.line.message;
    return text + " | " + std::to_string(m.number) + " " + m.uid + " " + std::to_string(m.bytes);
}

// Keeps the lines' order, so a comparison checks the order in which they were shown too.
std::vector<std::string> seen(const std::vector<ShownLine>& lines)
{
    std::vector<std::string> out;
    for (const ShownLine& line : lines)
        out.push_back(seen(line));
    return out;
}

// The listing's uids, in the order messages() returns them.
std::vector<std::string> uidsOf(const AccountListing& listing)
{
    std::vector<std::string> uids;
    for (const ListedMessage& m : listing.messages())
        uids.push_back(m.identity.uid);
    return uids;
}

// One client and one log-in slot last for the whole test. A test with two checks therefore reuses
// them, as the window does.
class AccountCheckTest : public ::testing::Test
{
protected:
    // When the client connects, it fires the slot, which runs whichever step currently holds it.
    AccountCheckTest()
    {
        // OnConnect fires whatever step holds atLogIn at that moment.
        client.OnConnect = [this](TComponent*) { atLogIn.fire(); };
        // A test that goes wrong fails in seconds, not in the two minutes of the real deadline.
        client.ReadLnTimeOut = 10000;
    }

    // Row 3 and the name "Hjem" are what the listing tests expect back in the result. The server
    // cell is "address:port" of the scripted peer.
    static AccountToCheck accountAt(const ScriptedPeer& peer, std::string name = "Hjem")
    {
        AccountToCheck account;
        account.row = 3;
        account.name = std::move(name);
        account.server = peer.address() + ":" + std::to_string(peer.port());
        account.user = "ole";
        account.password = "pw";
        return account;
    }

    // Checks the account; the lines that came through the callback are kept in `streamed`.
    AccountCheckResult check(const AccountToCheck& account, const AccountListing* earlier = nullptr,
                             std::int32_t most = kMostListedMessages)
    {
        // Cleared so that, after a second check in the same test, streamed holds only that check's
        // lines.
        streamed.clear();
        // most caps how many messages are listed. The clock always returns kLogInTime, and the
        // callback records each line as it is shown.
        AccountCheck accountCheck(
            account, earlier, most, [] { return kLogInTime; },
            [this](const ShownLine& line) { streamed.push_back(seen(line)); });
        // Runs on the fixture's client and slot, so the slot's step is in place when the client
        // connects.
        return accountCheck.run(client, atLogIn);
    }

    // The POP3 client, shared by every check in a test.
    TNMPOP3 client;
    // The slot the client fires on connecting (see the constructor).
    LogInSlot atLogIn;
    // The lines the callback received during the latest check.
    std::vector<std::string> streamed;
};
} // namespace

TEST_F(AccountCheckTest, ListsTheMailboxAndGivesBackItsLinesCountAndListing)
{
    // afterStat is the peer's transcript after kLogIn. listed holds uids only, not the shown
    // lines.
    struct Case
    {
        const char* name;
        PeerScript server;
        std::int32_t most;
        std::vector<std::string> lines;
        std::int32_t count;
        std::vector<std::string> listed; // the listing's unique ids
        std::string afterStat;
    };
    // With most = 1, both messages are counted (count 2), but only the newer one, number 2, is
    // listed and fetched. Its line follows a notice line for the one left out. A STAT count of -5
    // is treated as an empty mailbox.
    const std::vector<Case> cases = {
        {"one command at a time",
         mailbox(),
         kMostListedMessages,
         {"a@x  Et | 1 u1 300", "b@x  To | 2 u2 300"},
         2,
         {"u1", "u2"},
         "UIDL\r\nLIST\r\nTOP 1 0\r\nLIST 1\r\nTOP 2 0\r\nLIST 2\r\nQUIT\r\n"},
        {"pipelined",
         mailbox({}, "+OK POP3 ready\r\n", PeerScript(), MailboxMode::Pipelined),
         kMostListedMessages,
         {"a@x  Et | 1 u1 300", "b@x  To | 2 u2 300"},
         2,
         {"u1", "u2"},
         "UIDL\r\nLIST\r\nTOP 1 0\r\nTOP 2 0\r\nQUIT\r\n"},
        {"an empty mailbox",
         mailbox({{"STAT", "+OK 0 0\r\n"}}),
         kMostListedMessages,
         {"No Messages | -"},
         0,
         {},
         "QUIT\r\n"},
        {"a count below zero",
         mailbox({{"STAT", "+OK -5 0\r\n"}}),
         kMostListedMessages,
         {"No Messages | -"},
         0,
         {},
         "QUIT\r\n"},
        // The older message is counted, not listed: its line stands first, for no message.
        {"more than a check lists",
         mailbox(),
         1,
         {"(1 \xC3\xA6ldre beskeder er ikke vist) | -", "b@x  To | 2 u2 300"},
         2,
         {"u2"},
         "UIDL\r\nLIST\r\nTOP 2 0\r\nLIST 2\r\nQUIT\r\n"},
    };
    // Each case gets its own peer. SCOPED_TRACE names the case in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.server);
        // No earlier listing, so each listed message is fetched with TOP.
        const AccountCheckResult done = check(accountAt(peer), nullptr, c.most);
        EXPECT_EQ(done.result.outcome, AccountResult::Outcome::Listed);
        EXPECT_EQ(done.result.failure, std::nullopt);
        EXPECT_EQ(done.result.row, 3);
        EXPECT_EQ(done.result.name, "Hjem");
        // The key is the account's server cell, port 110 and the user.
        EXPECT_EQ(done.result.key, (AccountKey{accountAt(peer).server, 110, "ole"}));
        EXPECT_EQ(done.result.count, c.count);
        EXPECT_EQ(seen(done.lines), c.lines);
        // The callback must receive the same lines, in the same order, as the result holds.
        EXPECT_EQ(streamed, c.lines) << "the callback gets each line as the result holds it";
        ASSERT_TRUE(done.listing);
        EXPECT_EQ(uidsOf(*done.listing), c.listed);
        ASSERT_TRUE(done.loggedIn);
        // The log-in time comes from the check's clock, not the system clock.
        EXPECT_EQ(done.loggedIn->at, kLogInTime);
        EXPECT_EQ(done.loggedIn->key, done.result.key);
        // Waiting lets the peer finish reading QUIT before its transcript is compared.
        ASSERT_TRUE(peer.waitFinished());
        // One-at-a-time, the size of each message is asked with LIST n after its TOP. Pipelined,
        // these LIST n commands are absent.
        EXPECT_EQ(peer.transcript(), kLogIn + c.afterStat);
        EXPECT_TRUE(peer.mismatches().empty());
    }
}

TEST_F(AccountCheckTest, AMessageOfTheEarlierListingIsNotFetchedAgainAndShowsAsAFetchedOneDoes)
{
    // Both modes must avoid re-fetching a known message.
    for (const MailboxMode mode : {MailboxMode::OneAtATime, MailboxMode::Pipelined}) {
        SCOPED_TRACE(mode == MailboxMode::Pipelined ? "pipelined" : "one command at a time");
        // The first check fetches both; by the second, message 1 is gone and a third has come (u3 as 2).
        std::vector<PeerReply> later = {
            {"UIDL", "+OK\r\n1 u2\r\n2 u3\r\n.\r\n"},
            {"TOP 1 0", "+OK\r\nFrom: b@x\r\nSubject: To\r\nMessage-ID: <2@x>\r\n\r\n.\r\n"},
            {"TOP 2 0", "+OK\r\nFrom: c@x\r\nSubject: Tre\r\n\r\n.\r\n"},
            {"LIST 1", "+OK 1 300\r\n"},
            {"LIST 2", "+OK 2 310\r\n"}};
        // Pipelined, the sizes come from this LIST answer: 300 for u2 and 310 for u3.
        if (mode == MailboxMode::Pipelined)
            later.push_back({"LIST", "+OK\r\n1 300\r\n2 310\r\n.\r\n"});
        // One script per connection: the first check uses the first script and the second check
        // the second.
        ScriptedPeer peer({mailbox({}, "+OK POP3 ready\r\n", PeerScript(), mode),
                           mailbox(later, "+OK POP3 ready\r\n", PeerScript(), mode)});
        const AccountCheckResult first = check(accountAt(peer));
        ASSERT_TRUE(first.listing);
        // u2 is known from the first listing, so only u3, now number 2, is fetched. One-at-a-time,
        // u2's size is still asked with LIST 1.
        const AccountCheckResult second = check(accountAt(peer), &*first.listing);
        EXPECT_EQ(seen(second.lines), (std::vector<std::string>{"b@x  To | 1 u2 300", "c@x  Tre | 2 u3 310"}))
            << "the cached message has this connection's number";
        ASSERT_TRUE(second.listing);
        EXPECT_EQ(uidsOf(*second.listing), (std::vector<std::string>{"u2", "u3"}));
        // Both connections must finish. transcript(1) is the second one.
        ASSERT_TRUE(peer.waitFinished(2));
        EXPECT_EQ(peer.transcript(1),
                  kLogIn + std::string(mode == MailboxMode::Pipelined
                                           ? "UIDL\r\nLIST\r\nTOP 2 0\r\nQUIT\r\n"
                                           : "UIDL\r\nLIST\r\nLIST 1\r\nTOP 2 0\r\nLIST 2\r\nQUIT\r\n"))
            << "only the message that came is fetched";
        // The cached message is told apart as the fetched one was, for a deletion by headers too.
        const MessageIdentity& cached = *second.lines[0].line.message;
        // In the first check, u2 was the second line.
        const MessageIdentity& fetched = *first.lines[1].line.message;
        // The cached message keeps the Message-ID and headers that the first check fetched.
        EXPECT_EQ(std::tie(cached.messageId, cached.headers), std::tie(fetched.messageId, fetched.headers));
        EXPECT_EQ(accountOf(cached), accountOf(fetched));
    }
}

TEST_F(AccountCheckTest, AFailureIsGivenBackWithItsUrgencyAfterTheLinesListedBeforeIt)
{
    // loggedIn tells whether the check got past PASS before failing.
    struct Case
    {
        const char* name;
        PeerScript server;
        std::string message;
        FailureUrgency urgency;
        std::vector<std::string> linesBefore;
        bool loggedIn;
    };
    // Lines listed before the failure stay, followed by the failure's own line. A refused PASS
    // gives neither lines nor a log-in. "[IN-USE]" is read as a response code only because CAPA
    // announces RESP-CODES, and it makes the failure MayPass. A refused QUIT fails the check even
    // after both messages were listed.
    const std::vector<Case> cases = {
        {"refused credentials",
         mailbox({{"PASS", "-ERR no\r\n"}}),
         "Authentication failed",
         FailureUrgency::AtOnce,
         {},
         false},
        {"a refused TOP after the first message",
         mailbox({{"TOP 2 0", "-ERR gone\r\n"}}),
         "-ERR gone\r\n",
         FailureUrgency::AtOnce,
         {"a@x  Et | 1 u1 300"},
         true},
        {"a busy mailbox",
         mailbox({{"CAPA", "+OK\r\nRESP-CODES\r\n.\r\n"}, {"PASS", "-ERR [IN-USE] busy\r\n"}}),
         "Mailbox in use: busy",
         FailureUrgency::MayPass,
         {},
         false},
        {"a refused QUIT",
         mailbox({{"QUIT", "-ERR not now\r\n", PeerReply::Close}}),
         "-ERR not now\r\n",
         FailureUrgency::AtOnce,
         {"a@x  Et | 1 u1 300", "b@x  To | 2 u2 300"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.server);
        // An empty name, so the failure line names the account by its server cell.
        const AccountCheckResult done = check(accountAt(peer, ""));
        EXPECT_EQ(done.result.outcome, AccountResult::Outcome::Failed);
        ASSERT_TRUE(done.result.failure);
        EXPECT_EQ(done.result.failure->message, c.message);
        EXPECT_EQ(done.result.failure->urgency, c.urgency);
        // A failure gives a count of 0 and no listing, whatever was listed before it.
        EXPECT_EQ(done.result.count, 0) << "a failed account adds nothing";
        EXPECT_EQ(done.listing, std::nullopt) << "the earlier listing stays the one that counts";
        EXPECT_EQ(done.loggedIn.has_value(), c.loggedIn);
        // The expected failure line is built from the check's own failure text. It is converted
        // with fromAnsi, just as the check converts it.
        std::vector<std::string> lines = c.linesBefore;
        // Without a "Konto navn" the Server cell names the account.
        lines.push_back(fromAnsi("Kontoen \xAB" + accountAt(peer).server +
                                 "\xBB kunne ikke checkes: " + done.result.failure->text())
                            .toStdString() +
                        " | -");
        // The result holds the lines before the failure plus the failure line.
        EXPECT_EQ(seen(done.lines), lines);
        // The callback received the failure line too.
        EXPECT_EQ(streamed, lines);
        // After any failure, the client is left disconnected.
        EXPECT_FALSE(client.Connected) << "the connection is dropped";
    }
}

TEST_F(AccountCheckTest, APasswordThatCannotBeFetchedFailsTheAccountBeforeAnyConnection)
{
    ScriptedPeer peer(mailbox());
    AccountToCheck account = accountAt(peer);
    int asked = 0;
    // A password fetch that throws, counting each call.
    account.fetchPassword = [&]() -> std::string {
        ++asked;
        throw Exception("Adgangskoden kunne ikke hentes fra n\xF8glering.");
    };
    const AccountCheckResult done = check(account);
    // The password is fetched exactly once.
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(done.result.failure);
    // The exception's text becomes the failure message unchanged.
    EXPECT_EQ(done.result.failure->message, "Adgangskoden kunne ikke hentes fra n\xF8glering.");
    // The check stops before connecting to the peer.
    EXPECT_EQ(peer.connections(), 0);

    // A password that is fetched is the one that logs in.
    account.fetchPassword = [] { return std::string("pw"); };
    // The same account, with a fetch that returns "pw", logs in and lists.
    EXPECT_EQ(check(account).result.outcome, AccountResult::Outcome::Listed);
}

TEST_F(AccountCheckTest, TheLogInSlotIsTheChecksOnlyWhileItRuns)
{
    // Set by the step installed before the check.
    bool before = false;
    // Another step holds the slot before the check runs.
    const LogInSlot::Use other(atLogIn, [&] { before = true; });
    ScriptedPeer peer(mailbox());
    // The default mailbox holds two messages.
    EXPECT_EQ(check(accountAt(peer)).result.count, 2);
    EXPECT_FALSE(before) << "the check's own step ran at its log-in";
    // Firing the slot after the check runs the earlier step again.
    atLogIn.fire();
    EXPECT_TRUE(before) << "the step before the check is back";
}

TEST_F(AccountCheckTest, AStoredEarlierListingHasItsSizesListedAndAnotherSizeIsFetched)
{
    // The earlier listing: u1 and u2, 300 bytes each, as the first check lists them.
    ScriptedPeer firstPeer(mailbox());
    // The default mailbox gives a listing of u1 and u2, both 300 bytes.
    const AccountCheckResult first = check(accountAt(firstPeer));
    ASSERT_TRUE(first.listing);
    // The same sizes as the first listing.
    const std::string listAll = "+OK\r\n1 300\r\n2 300\r\n.\r\n";
    struct Case
    {
        const char* name;
        bool stored;
        PeerScript server;
        std::vector<std::string> lines;
        std::string afterStat;
    };
    // A listing from this run is trusted, so only UIDL is asked. A stored listing has its sizes
    // checked, with LIST or, if LIST is refused, with LIST n per message. A message whose size
    // changed is fetched again.
    const std::vector<Case> cases = {
        // The sizes of a listing of this run are known; nothing but the ids is asked.
        {"confirmed by this run",
         false,
         mailbox({{"LIST", listAll}}),
         {"a@x  Et | 1 u1 300", "b@x  To | 2 u2 300"},
         "UIDL\r\nQUIT\r\n"},
        {"stored, the same sizes",
         true,
         mailbox({{"LIST", listAll}}),
         {"a@x  Et | 1 u1 300", "b@x  To | 2 u2 300"},
         "UIDL\r\nLIST\r\nQUIT\r\n"},
        {"stored, u2 now of another size",
         true,
         mailbox({{"LIST", "+OK\r\n1 300\r\n2 999\r\n.\r\n"},
                  {"TOP 2 0", "+OK\r\nFrom: z@x\r\nSubject: Ny\r\n\r\n.\r\n"}}),
         {"a@x  Et | 1 u1 300", "z@x  Ny | 2 u2 999"},
         "UIDL\r\nLIST\r\nTOP 2 0\r\nQUIT\r\n"},
        // Where the server refuses LIST, each size comes from LIST n.
        {"stored, LIST refused, the same sizes",
         true,
         mailbox(),
         {"a@x  Et | 1 u1 300", "b@x  To | 2 u2 300"},
         "UIDL\r\nLIST\r\nLIST 1\r\nLIST 2\r\nQUIT\r\n"},
        {"stored, LIST refused, u2 now of another size",
         true,
         mailbox({{"LIST 2", "+OK 2 999\r\n"}, {"TOP 2 0", "+OK\r\nFrom: z@x\r\nSubject: Ny\r\n\r\n.\r\n"}}),
         {"a@x  Et | 1 u1 300", "z@x  Ny | 2 u2 999"},
         // The fetched message's size is asked again after its TOP, as for any fetched message.
         "UIDL\r\nLIST\r\nLIST 1\r\nLIST 2\r\nTOP 2 0\r\nLIST 2\r\nQUIT\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.server);
        // AccountCheck is built here rather than through check, so streamed must be cleared by
        // hand.
        streamed.clear();
        AccountCheck accountCheck(
            accountAt(peer), &*first.listing, kMostListedMessages, [] { return kLogInTime; },
            [this](const ShownLine& line) { streamed.push_back(seen(line)); });
        // Must be called before run, since it decides whether the earlier sizes are checked.
        accountCheck.setEarlierStored(c.stored);
        // Runs on the fixture's client and slot, as check does.
        const AccountCheckResult done = accountCheck.run(client, atLogIn);
        EXPECT_EQ(done.result.outcome, AccountResult::Outcome::Listed);
        EXPECT_EQ(seen(done.lines), c.lines);
        ASSERT_TRUE(peer.waitFinished());
        // The expected commands after STAT depend on stored, on whether LIST is refused, and on
        // whether a size changed.
        EXPECT_EQ(peer.transcript(), kLogIn + c.afterStat);
    }
}
